#pragma once

// Universally unique identifiers (RFC 9562): random version 4 identifiers and
// parsing of the textual forms that share links and users write.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Uuid {
    std::array<uint8_t, 16> bytes {};

    // The canonical form: 36 characters, lower-case hexadecimal, hyphenated 8-4-4-4-12.
    std::string to_string() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A fresh identifier from the system's cryptographic random source, with the
// version (4) and variant (RFC 4122) bits set.
Uuid random_uuid_v4();

// Accepts exactly these forms, with hexadecimal digits of either case:
//   hyphenated  01234567-89ab-cdef-0123-456789abcdef
//   simple      0123456789abcdef0123456789abcdef
//   braced      {01234567-89ab-cdef-0123-456789abcdef}
//   URN         urn:uuid:01234567-89ab-cdef-0123-456789abcdef
// Anything else, including surrounding whitespace, gives nullopt. The version
// and variant bits are not checked: any identifier in these forms is valid.
std::optional<Uuid> parse_uuid(std::string_view text);

} // namespace base
