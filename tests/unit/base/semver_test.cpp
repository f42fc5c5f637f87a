/*
 * Feeds fixed version strings to base::parse_semver and checks the optional it returns, first for
 * presence alone and then field by field. Parsed values then go in pairs to
 * base::compare_precedence, whose result is read by its sign against zero. The tables hold the
 * knowledge and the loops below them stay generic, so a new rule usually means a new row. Tests
 * share no state and can run in any order.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Reading {
    const char* text;
    bool valid;
};

TEST(SemVer, ReadsOnlyWellFormedVersions)
{
    const std::vector<Reading> cases = {
        { "0.2.16", true },
        { "1.0.0-alpha", true },
        { "1.0.0-alpha.1", true },
        { "1.0.0-0.3.7", true },
        { "1.0.0-x.7.z.92", true },
        { "1.0.0-x-y-z.--", true },
        { "1.0.0+20130313144700", true },
        { "1.0.0-beta+exp.sha.5114f85", true },
        { "1.0.0+21AF26D3----117B344092BD", true },
        { "1.0.0+001", true }, // leading zeros are fine in build metadata
        { "18446744073709551615.0.0", true },
        { "", false },
        { "1", false },
        { "1.2", false },
        { "1.2.3.4", false },
        { "01.2.3", false },
        { "1.02.3", false },
        { "1.2.03", false },
        { "1.2.3-01", false }, // numeric pre-release identifiers have no leading zero
        { "1.2.3-", false },
        { "1.2.3-a..b", false },
        { "1.2.3+", false },
        { "1.2.3+a..b", false },
        { "1.2.3-a_b", false },
        { "v1.2.3", false },
        { " 1.2.3", false },
        { "1.2.3 ", false },
        { "-1.2.3", false },
        { "1.-2.3", false },
        { "18446744073709551616.0.0", false },
        { "1.2.3-ä", false },
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row. The
    // quotes in the message make the rows with a leading or trailing space readable.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(base::parse_semver(text).has_value(), valid) << "\"" << text << "\"";
}

TEST(SemVer, KeepsTheParts)
{
    // The three numbers differ in value and length, so swapped fields or a parser that reads one
    // digit would show.
    const auto version = base::parse_semver("1.20.300-rc.1+build.7");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 20u);
    EXPECT_EQ(version->patch, 300u);
    // The pre-release is split at its dots, with "1" kept as text, while the build metadata stays
    // one undivided string.
    EXPECT_EQ(version->pre_release, (std::vector<std::string> { "rc", "1" }));
    EXPECT_EQ(version->build, "build.7");
}

TEST(SemVer, PrecedenceFollowsTheStandard)
{
    // Each is lower than the next; the standard's own example chain first.
    const std::vector<const char*> ascending = {
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "1.10.0",
        "2.0.0-0",
        "2.0.0-9",
        "2.0.0-10",
        "2.0.0-A",
        "2.0.0-a",
        "2.0.0",
        "10.0.0",
    };
    // Compares neighbours, so the order of the rows is the expectation itself: 18 entries give 17
    // pairs. Writing the bound as i + 1 < size keeps the unsigned arithmetic from wrapping if the
    // list were empty. For example, beta.2 precedes beta.11 because 2 < 11 as numbers, though as
    // text "11" would sort first.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = base::parse_semver(ascending[i]);
        const auto higher = base::parse_semver(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(base::compare_precedence(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
        // The swapped call checks that the sign flips, which a comparison that answered "less" to
        // everything would fail.
        EXPECT_TRUE(base::compare_precedence(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(SemVer, BuildMetadataDoesNotCount)
{
    const std::vector<std::pair<const char*, const char*>> equal = {
        { "1.0.0", "1.0.0+build.1" },
        { "1.0.0-rc.1+a", "1.0.0-rc.1+b" },
        { "0.2.16", "0.2.16" },
    };
    for (const auto& [left, right] : equal)
        EXPECT_TRUE(base::compare_precedence(*base::parse_semver(left), *base::parse_semver(right)) == 0)
            << left << " = " << right;
}

} // namespace
