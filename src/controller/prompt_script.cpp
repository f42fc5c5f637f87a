/*
 * Builds the AppleScript text from the inside out: serve_command quotes the paths for the shell,
 * then administrator_script wraps the finished command as an AppleScript string.
 */
#include "controller/prompt_script.h"

#include "controller/controller_files.h"

#include <fmt/format.h>

namespace controller {

std::string shell_quote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Closes the quotes, adds the apostrophe in double quotes and reopens them: it's becomes
        // 'it'"'"'s'.
        if (c == '\'')
            quoted += R"('"'"')";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string applescript_string_literal(std::string_view text)
{
    std::string literal = "\"";
    for (char c : text) {
        // Each input character is handled once, so the backslashes added here are not doubled
        // again.
        if (c == '\\')
            literal += "\\\\";
        else if (c == '"')
            literal += "\\\"";
        else
            literal += c;
    }
    literal += '"';
    return literal;
}

std::string serve_command(std::string_view script, std::string_view working_dir, std::uint32_t client_pid)
{
    return fmt::format("{} {} {} {}", shell_quote(script), SERVE_ARGUMENT, shell_quote(working_dir), client_pid);
}

std::string administrator_script(std::string_view shell_command)
{
    return fmt::format("do shell script {} with administrator privileges", applescript_string_literal(shell_command));
}

} // namespace controller
