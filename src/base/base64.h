#pragma once

// Base64 in the four variants that outside formats use (RFC 4648 sections 4
// and 5, each with or without "=" padding), backed by libsodium.

#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class Base64Variant { Standard, StandardNoPadding, UrlSafe, UrlSafeNoPadding };

std::string base64_encode(std::string_view bytes, Base64Variant variant);

// Strict: any character outside the alphabet, wrong padding or trailing garbage gives nullopt.
// Whitespace is not skipped, and the unused low bits of the last character must be zero, so
// every accepted text is the one canonical encoding of its bytes.
std::optional<std::string> base64_decode(std::string_view text, Base64Variant variant);

} // namespace base
