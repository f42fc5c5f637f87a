#include "targets/task_paths.h"

#include <algorithm>
#include <array>

namespace targets {

bool selectable_task_path(std::string_view path)
{
    // A line break in a path would split a ps line or a pattern in two.
    if (std::ranges::any_of(path, [](char c) { return c == '\0' || c == '\n' || c == '\r'; }))
        return false;
    // Processes inside a bundle are offered as the application, not one by one.
    if (path.find(".app/") != std::string_view::npos)
        return false;
    // The proxy cores that the tunnel runs must never be routed through themselves.
    if (path.ends_with("/xray") || path.ends_with("/sing-box"))
        return false;

    constexpr std::array<std::string_view, 3> selectable_folders {
        "/opt/homebrew/",
        "/usr/local/",
        "/Users/",
    };
    for (auto folder : selectable_folders)
        if (path.starts_with(folder))
            return true;

    constexpr std::array<std::string_view, 4> selectable_system_tools {
        "/usr/bin/ssh",
        "/usr/bin/curl",
        "/usr/bin/python3",
        "/Library/Developer/CommandLineTools/usr/bin/python3",
    };
    for (auto tool : selectable_system_tools)
        if (path == tool)
            return true;
    return false;
}

bool is_supported_codex_cli(std::string_view path)
{
    if (path == "/usr/local/bin/codex" || path == "/opt/homebrew/bin/codex")
        return true;
    return path.starts_with("/opt/homebrew/Caskroom/codex/")
        && (path.ends_with("/bin/codex") || path.ends_with("/bin/codex-code-mode-host"));
}

} // namespace targets
