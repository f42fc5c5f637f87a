#pragma once

// RFC 3339 date-times ("2026-03-01T12:00:00Z", "2026-03-01T12:00:00.5+03:00").

#include <string_view>

namespace base {

// True when the whole text is one RFC 3339 date-time: full-date "T" full-time
// with seconds, an optional fraction and a "Z" or numeric offset. "T" and "Z"
// may be lower case. The day must exist in its month (29 February only in
// leap years); a second of 60 is allowed for leap seconds.
[[nodiscard]] bool is_rfc3339_date_time(std::string_view text);

} // namespace base
