/*
 * Checks a date-time in one pass from left to right and builds no value from it. The helpers share
 * the cursor `at`, which moves past a piece only when that piece matches, so after a failed
 * attempt another form can be tried at the same place. A match counts only if the cursor ends
 * exactly at the end of the text.
 */
#include "base/rfc3339.h"

#include <optional>

namespace base {

namespace {

// Reads exactly `count` digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count)
{
    // The subtraction cannot wrap, because `at` never passes the end of the text.
    if (text.size() - at < count)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

bool take(std::string_view text, std::size_t& at, char wanted)
{
    if (at >= text.size() || text[at] != wanted)
        return false;
    ++at;
    return true;
}

bool take_either(std::string_view text, std::size_t& at, char upper, char lower)
{
    return take(text, at, upper) || take(text, at, lower);
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must already be within 1..12, as it indexes the table. 1900 gives 28 days for
    // February, 2000 gives 29.
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool is_rfc3339_date_time(std::string_view text)
{
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !take(text, at, '-'))
        return false;
    const auto month = digits(text, at, 2);
    if (!month || *month < 1 || *month > 12 || !take(text, at, '-'))
        return false;
    const auto day = digits(text, at, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month))
        return false;
    if (!take_either(text, at, 'T', 't'))
        return false;
    const auto hour = digits(text, at, 2);
    if (!hour || *hour > 23 || !take(text, at, ':'))
        return false;
    const auto minute = digits(text, at, 2);
    if (!minute || *minute > 59 || !take(text, at, ':'))
        return false;
    const auto second = digits(text, at, 2);
    // A second of 60 is accepted in any minute, not just at 23:59.
    if (!second || *second > 60)
        return false;
    if (take(text, at, '.')) {
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        // A dot needs at least one digit after it, so "12:00:00.Z" is refused.
        if (at == first)
            return false;
    }
    if (take_either(text, at, 'Z', 'z'))
        return at == text.size();
    if (!take(text, at, '+') && !take(text, at, '-'))
        return false;
    const auto offset_hour = digits(text, at, 2);
    if (!offset_hour || *offset_hour > 23 || !take(text, at, ':'))
        return false;
    const auto offset_minute = digits(text, at, 2);
    return offset_minute && *offset_minute <= 59 && at == text.size();
}

} // namespace base
