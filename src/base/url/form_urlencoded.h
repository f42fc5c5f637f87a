#pragma once

// application/x-www-form-urlencoded, the format of URL queries and HTML form bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&", skips empty pieces, splits each piece at its first "=" (no "=" gives an empty
// value), turns "+" into a space, percent-decodes, and reads the bytes as UTF-8 with U+FFFD for
// ill-formed sequences. Pairs keep their order; repeated names are kept.
[[nodiscard]] FormPairs parse_form_urlencoded(std::string_view input);

// The inverse, as a browser writes a query: spaces as "+", everything outside the unreserved
// characters "*-._" and ASCII alphanumerics percent-encoded.
[[nodiscard]] std::string serialize_form_urlencoded(const FormPairs& pairs);

} // namespace base
