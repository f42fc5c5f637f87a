#pragma once

// The user's routing choice in the terms the per-application configuration needs: the routing mode
// checked, and the selected applications and programs turned into path lists and patterns.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace targets {

enum class RoutingMode {
    System, // "system": the whole machine through the tunnel
    Selected, // "selected": only the chosen targets (and this client) through the tunnel
    Bypass, // "bypass": everything through the tunnel except the chosen targets
};

// Exactly "system", "selected" or "bypass"; anything else gives "Неизвестный режим подключения".
[[nodiscard]] base::Result<RoutingMode> parse_routing_mode(std::string_view mode);
std::string_view routing_mode_name(RoutingMode mode);

// What the selection becomes. Both lists are sorted (byte order) without duplicates.
struct TargetPatterns {
    std::vector<std::string> application_paths; // bundle paths, as selected
    std::vector<std::string> process_patterns; // regular expressions anchored with ^ and $
    std::string own_executable_pattern; // ^ + this client's executable, escaped + $
};

// The selection string that stands for the Codex command-line tool, and its four patterns.
inline constexpr std::string_view CODEX_TARGET = "process-path://codex";
inline constexpr std::string_view CODEX_PATTERNS[] = {
    "^/opt/homebrew/Caskroom/codex/[^/]+/bin/codex$",
    "^/opt/homebrew/Caskroom/codex/[^/]+/bin/codex-code-mode-host$",
    "^/opt/homebrew/bin/codex$",
    "^/usr/local/bin/codex$",
};

// A backslash before each of $ ( ) * + . ? [ \ ] ^ { | }; every other character, non-ASCII ones
// included, is copied unchanged.
std::string regex_escape(std::string_view text);

// Turns the selected targets into patterns. In mode "system" the targets are ignored; otherwise
// 1 to 64 distinct targets are required. Applications must exist as folders and programs as
// regular files under `system_root`; a program reached through links also yields its canonical
// path. The paths that go into the patterns never carry `system_root`. `own_executable` is the
// running client (nullopt: it could not be determined); in mode "selected" its pattern is also
// among the process patterns. Reads the file system, writes nothing; the first bad target ends it
// with its message.
[[nodiscard]] base::Result<TargetPatterns> translate_targets(RoutingMode mode, std::vector<std::string> targets,
    const std::filesystem::path& system_root, const std::optional<std::filesystem::path>& own_executable);

} // namespace targets
