#pragma once

// ASCII character classes and case, for syntax that is ASCII whatever the text around it: URLs,
// header names, program output. Anything above 0x7F is data, never a letter or a delimiter.

#include "base/hex.h"

#include <string_view>

namespace base::ascii {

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

// `text` without ASCII white space (space, tab, line feed, carriage return,
// vertical tab, form feed) at either end.
constexpr std::string_view trim_whitespace(std::string_view text)
{
    constexpr std::string_view spaces = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// The value of a hexadecimal digit, or -1 (also for the parser's end-of-input -1
// and for anything beyond ASCII).
constexpr int hex_value(int c)
{
    return (c >= 0 && c < 0x80) ? hex_digit_value(static_cast<char>(c)) : -1;
}

} // namespace base::ascii
