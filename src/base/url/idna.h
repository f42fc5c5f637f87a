#pragma once

// UTS #46 "ToASCII" through ICU with the options the URL Standard asks for: non-transitional
// processing, CheckBidi, CheckJoiners, and neither hyphen nor DNS-length checks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::idna {

// Domains longer than this are processed a group of labels at a time (see to_ascii).
inline constexpr std::size_t DEFAULT_CHUNK_BYTES = 1024;

// Maps `domain` (UTF-8) to its ASCII form, nullopt when UTS #46 reports an error that URL parsing
// does not ignore. ICU's cost grows with the square of the number of labels, so a long domain is
// cut at full stops into pieces of about `chunk_bytes` that are processed one by one; the result is
// the same as processing the whole domain, which tests check with tiny pieces.
[[nodiscard]] std::optional<std::string> to_ascii(
    std::string_view domain, std::size_t chunk_bytes = DEFAULT_CHUNK_BYTES);

} // namespace base::idna
