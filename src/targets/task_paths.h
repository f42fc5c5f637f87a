#pragma once

// The two tests that decide which command-line executables the per-application
// routing offers and accepts. The catalogue uses them to list processes, the
// tunnel configuration uses them again when a selection arrives, so a path the
// catalogue never offers is never routed either.

#include <string_view>

namespace targets {

// Whether a process running this executable may be offered and selected: a
// tool under the user's or a package manager's folders, or one of a few system
// tools, but never something inside an application bundle and never one of the
// proxy cores that the tunnel itself runs. Byte comparisons on the UTF-8 path.
bool selectable_task_path(std::string_view path);

// Whether the executable is one of the known installations of the Codex
// command-line tool (the Homebrew cask, or the Homebrew and /usr/local links).
bool is_supported_codex_cli(std::string_view path);

} // namespace targets
