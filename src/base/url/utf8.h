#pragma once

// UTF-8 checks and the lossy decoding that URL parsing and form decoding use.

#include <string>
#include <string_view>

namespace base {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart as the Encoding Standard's UTF-8 decoder does; well-formed input comes back unchanged.
[[nodiscard]] std::string utf8_replace_invalid(std::string_view bytes);

} // namespace base
