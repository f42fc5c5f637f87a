#pragma once

// ASCII character classes shared by the URL parser's pieces. The URL syntax is ASCII; anything
// above 0x7F is data to encode, never a delimiter.

#include "base/hex.h"

namespace base::url_ascii {

constexpr bool is_alpha(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

constexpr char to_lower(int c)
{
    return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

// The value of a hexadecimal digit, or -1 (also for the parser's end-of-input -1
// and for anything beyond ASCII).
constexpr int hex_value(int c)
{
    return (c >= 0 && c < 0x80) ? hex_digit_value(static_cast<char>(c)) : -1;
}

} // namespace base::url_ascii
