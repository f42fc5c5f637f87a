#include "base/private_file.h"
#include "platform/identity.h"
#include "platform/login_item.h"
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace platform {

namespace {

constexpr std::string_view WRITE_FAILED = "Не удалось включить запуск при входе в систему";
constexpr std::string_view REMOVE_FAILED = "Не удалось отключить запуск при входе в систему";

// One argument of an Exec line: always quoted, with the characters the
// desktop-entry format reserves inside quotes escaped, then the whole
// escaped once more as a string value ("\\" for "\"), and "%" doubled so
// that no part of a path reads as a field code.
std::string exec_argument(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

} // namespace

base::Result<std::filesystem::path> login_item_path()
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] == '\0')
            return base::fail(base::ErrorKind::not_found, "HOME не задан");
        config = std::filesystem::path(home) / ".config";
    }
    return config / "autostart" / (std::string(IDENTIFIER) + ".desktop");
}

base::Result<std::string> login_item_entry(const std::filesystem::path& executable)
{
    const std::string& path = executable.native();
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f)
            return base::fail(base::ErrorKind::unsupported,
                std::string(WRITE_FAILED) + ": путь к программе нельзя записать в запись автозапуска");
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name="
        + std::string(PRODUCT_NAME) + "\nComment=" + std::string(DESCRIPTION) + "\nExec=" + exec_argument(path) + " "
        + HIDDEN_START_OPTION
        + "\n"
          "Icon=tovalk-vpn\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

base::Result<void> set_start_at_login(bool on)
{
    auto path = login_item_path();
    if (!path)
        return base::fail_with(on ? WRITE_FAILED : REMOVE_FAILED, path.error());
    if (!on) {
        std::error_code error;
        std::filesystem::remove(*path, error);
        if (error)
            return base::fail_with(REMOVE_FAILED, error.message());
        return {};
    }
    auto executable = executable_path();
    if (!executable)
        return base::fail(
            base::ErrorKind::not_found, std::string(WRITE_FAILED) + ": не удалось определить путь к программе");
    auto entry = TRY(login_item_entry(*executable));
    // Through the private-file helper like every file of ours: the entry
    // is never seen half-written, and the folder (the user's own) ends up
    // readable by the user alone, which the session that reads it is.
    if (auto written = base::write_private_file(*path, entry); !written)
        return base::fail_with(WRITE_FAILED, written.error());
    return {};
}

} // namespace platform
