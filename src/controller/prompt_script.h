#pragma once

// The AppleScript that starts the controller as administrator. Two quoting
// layers protect the paths: the shell's single quotes for the command that
// runs as root, then the AppleScript string literal that carries it.

#include <cstdint>
#include <string>
#include <string_view>

namespace controller {

// 'text' for a POSIX shell, each ' inside written as '"'"'.
std::string shell_quote(std::string_view text);

// "text" for AppleScript, with \ doubled first and then " escaped as \".
std::string applescript_string_literal(std::string_view text);

// 'SCRIPT' serve 'DIR' PID
std::string serve_command(std::string_view script, std::string_view working_dir, std::uint32_t client_pid);

// do shell script "…" with administrator privileges
std::string administrator_script(std::string_view shell_command);

// The whole environment the prompt, and so the controller, is started with.
inline constexpr std::string_view PROMPT_ENVIRONMENT = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

} // namespace controller
