/*
 * Turns the controller's text answer into success or a typed error: damaged for an answer that
 * breaks the format, system for a failure the controller reports.
 */
#include "controller/controller_response.h"

#include "base/lines.h"

#include <string>
#include <vector>

namespace controller {

base::Result<void> parse_controller_response(std::string_view text)
{
    std::vector<std::string_view> lines = base::split_lines(text);
    if (lines.empty())
        return base::fail(base::ErrorKind::damaged, std::string(MALFORMED_RESPONSE_MESSAGE));
    if (lines.front() == "ok")
        return {};
    if (lines.front() != "error")
        return base::fail(base::ErrorKind::damaged, std::string(MALFORMED_RESPONSE_MESSAGE));

    std::string message;
    // Separators go by index, so blank lines survive: "error", "a", "", "b" gives "a\n\nb".
    for (size_t i = 1; i < lines.size(); ++i) {
        if (i > 1)
            message += '\n';
        message += lines[i];
    }
    // Also covers "error" followed by a single blank line.
    if (message.empty())
        return base::fail(base::ErrorKind::system, std::string(COMMAND_FAILED_MESSAGE));
    return base::fail(base::ErrorKind::system, std::move(message));
}

} // namespace controller
