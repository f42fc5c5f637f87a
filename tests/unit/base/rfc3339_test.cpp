/*
 * Feeds a table of strings to is_rfc3339_date_time and compares its verdict for each, covering
 * both the shape of the text and the ranges of its fields.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct DateCase {
    const char* text;
    bool valid;
};

TEST(Rfc3339, AcceptsOnlyFullDateTimes)
{
    // Most refused rows sit one step outside a limit that an accepted row may touch: second 60
    // passes and 61 does not, offset 23:59 passes and 24:00 does not. For 29 February, 2000 is a
    // leap year because 400 divides it, while 1900 is divisible by 100 but not by 400.
    const std::vector<DateCase> cases = {
        { "2026-03-01T12:00:00Z", true },
        { "2026-03-01t12:00:00z", true },
        { "2026-03-01T12:00:00.123456789Z", true },
        { "2026-03-01T12:00:00+03:00", true },
        { "2026-03-01T12:00:00-23:59", true },
        { "1990-12-31T23:59:60Z", true }, // a leap second
        { "2024-02-29T00:00:00Z", true },
        { "2000-02-29T00:00:00Z", true },
        { "2023-02-29T00:00:00Z", false },
        { "1900-02-29T00:00:00Z", false },
        { "2026-04-31T00:00:00Z", false },
        { "2026-13-01T00:00:00Z", false },
        { "2026-00-01T00:00:00Z", false },
        { "2026-01-00T00:00:00Z", false },
        { "2026-01-01T24:00:00Z", false },
        { "2026-01-01T23:60:00Z", false },
        { "2026-01-01T23:59:61Z", false },
        { "2026-01-01T12:00:00", false }, // no offset
        { "2026-01-01T12:00Z", false }, // no seconds
        { "2026-01-01 12:00:00Z", false },
        { "2026-01-01", false },
        { "2026-01-01T12:00:00.Z", false }, // an empty fraction
        { "2026-01-01T12:00:00+0300", false },
        { "2026-01-01T12:00:00+24:00", false },
        { "2026-01-01T12:00:00+03:60", false },
        { "2026-01-01T12:00:00Z ", false },
        { "26-01-01T12:00:00Z", false },
        { "2026-1-01T12:00:00Z", false },
        { "", false },
    };
    // The quotes in the message make an empty text or a trailing space visible.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(base::is_rfc3339_date_time(text), valid) << "\"" << text << "\"";
}

} // namespace
