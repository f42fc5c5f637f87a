#pragma once

// Reading the controller's answer to one command.

#include "base/result.h"

#include <string_view>

namespace controller {

inline constexpr std::string_view COMMAND_FAILED_MESSAGE = "Системный контроллер не выполнил команду";
inline constexpr std::string_view MALFORMED_RESPONSE_MESSAGE = "Некорректный ответ системного контроллера";

// First line "ok": success, whatever follows. First line "error": the
// remaining lines joined with line feeds are the message (a generic one when
// there are none). Anything else is malformed. Lines end at a line feed, with
// a carriage return before it belonging to the break, and a final line feed
// does not start an empty line. Comparisons are exact and case-sensitive.
[[nodiscard]] base::Result<void> parse_controller_response(std::string_view text);

} // namespace controller
