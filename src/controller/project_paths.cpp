/*
 * Turns the app's resource and local data folders into the full set of paths the controller works
 * with. Programs are resolved and checked first, then the working directory is created and
 * narrowed, and only then are the config paths built under it. The first failure ends the call
 * with its own message.
 */
#include "controller/project_paths.h"

#include "controller/controller_files.h"

#include <system_error>

namespace controller {

namespace {

bool is_existing_file(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload does not throw: a missing or unreadable path simply gives false, and
    // so does a directory.
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

base::Result<std::filesystem::path> working_dir(const platform::AppHandle& app)
{
    auto local_data = app.local_data_dir();
    if (!local_data)
        return base::fail_with("Не удалось найти каталог приложения", local_data.error());
    return *local_data / WORKING_DIR_NAME;
}

base::Result<ProjectPaths> project_paths(platform::AppHandle app)
{
    auto sing_box = app.resource_path(SING_BOX_RESOURCE);
    if (!sing_box)
        return base::fail_with("Не удалось найти ядро VPN", sing_box.error());
    auto xray = app.resource_path(XRAY_RESOURCE);
    if (!xray)
        return base::fail_with("Не удалось найти ядро Xray", xray.error());
    auto script = app.resource_path(CONTROLLER_SCRIPT_RESOURCE);
    if (!script)
        return base::fail_with("Не удалось найти системный контроллер", script.error());
    // A resolved path alone does not show that the file is there. Checking before the directory is
    // created means an incomplete installation leaves no new folder behind.
    if (!is_existing_file(*sing_box) || !is_existing_file(*xray) || !is_existing_file(*script))
        return base::fail(base::ErrorKind::not_found, "Приложение установлено не полностью. Скачайте его заново.");

    // The qualifier is needed: the new local variable already hides the function of the same name
    // inside its own initializer.
    const std::filesystem::path working_dir = TRY(controller::working_dir(app));

    // create_directories asks for 0777 and lets the umask trim it; the
    // directory is narrowed to the owner right after, also when it existed.
    std::error_code error;
    std::filesystem::create_directories(working_dir, error);
    if (error)
        return base::fail_with("Не удалось создать каталог VPN", error.message());
    std::filesystem::permissions(
        working_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    if (error)
        return base::fail_with("Не удалось защитить каталог VPN", error.message());

    // The program paths are moved out, but working_dir is copied because the initializers after it
    // still build on it.
    return ProjectPaths {
        .sing_box = std::move(*sing_box),
        .xray = std::move(*xray),
        .controller_script = std::move(*script),
        .working_dir = working_dir,
        .sing_box_config = working_dir / SING_BOX_CONFIG_FILE,
        .xray_system_config = working_dir / XRAY_SYSTEM_CONFIG_FILE,
        .xray_bridge_config = working_dir / XRAY_BRIDGE_CONFIG_FILE,
        .routing_mode_file = working_dir / ROUTING_MODE_FILE,
    };
}

} // namespace controller
