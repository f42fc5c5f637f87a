#include "base/current_executable.h"
#include "base/process.h"
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace platform {

namespace {

constexpr const char* identifier = "com.zorvan.vpn";

// The user's data home following the XDG base directory rules: XDG_DATA_HOME
// when it holds an absolute path (relative values are to be ignored), else
// ~/.local/share.
base::Result<std::filesystem::path> data_home()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || home[0] == '\0')
        return base::fail(base::ErrorKind::not_found, "HOME не задан");
    return std::filesystem::path(home) / ".local" / "share";
}

} // namespace

base::Result<std::filesystem::path> app_data_dir(const Settings& settings)
{
    if (settings.data_dir)
        return *settings.data_dir;
    auto home = TRY(data_home());
    return home / identifier;
}

base::Result<std::filesystem::path> local_data_dir(const Settings& settings)
{
    if (settings.local_data_dir)
        return *settings.local_data_dir;
    // Both folders are one and the same by the platform's rules, so a profile
    // that moves the data folder moves the local one with it.
    if (settings.data_dir)
        return *settings.data_dir;
    auto home = TRY(data_home());
    return home / identifier;
}

base::Result<std::filesystem::path> resource_dir(const Settings& settings)
{
    if (settings.resource_dir)
        return *settings.resource_dir;
    auto executable = base::current_executable();
    if (!executable)
        return base::fail_with("Не удалось определить папку ресурсов", executable.error());
    return std::filesystem::path(*executable).parent_path();
}

std::optional<std::filesystem::path> executable_path()
{
    auto executable = base::current_executable();
    if (!executable || executable->empty())
        return std::nullopt;
    return std::filesystem::path(*executable);
}

} // namespace platform
