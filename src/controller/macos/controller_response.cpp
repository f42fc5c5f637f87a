/*
 * Parses the controller's answer with a line splitter of its own: split_lines cuts the text into
 * views, and parse_controller_response judges the first and joins the rest into a message.
 */
#include "controller/macos/controller_response.h"

#include <string>
#include <vector>

namespace controller::macos {

namespace {

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a carriage return before a line feed is dropped: an unterminated "ok\r" keeps it
        // and is then malformed.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

base::Result<void> parse_controller_response(std::string_view text)
{
    std::vector<std::string_view> lines = split_lines(text);
    if (lines.empty())
        return base::fail(std::string(MALFORMED_RESPONSE_MESSAGE));
    if (lines.front() == "ok")
        return {};
    if (lines.front() != "error")
        return base::fail(std::string(MALFORMED_RESPONSE_MESSAGE));

    std::string message;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (i > 1)
            message += '\n';
        message += lines[i];
    }
    // "error\n\n" gives "error" and one empty line, so it lands here too.
    if (message.empty())
        return base::fail(std::string(COMMAND_FAILED_MESSAGE));
    return base::fail(std::move(message));
}

} // namespace controller::macos
