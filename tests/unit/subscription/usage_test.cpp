#include "subscription/usage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace subscription {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t GIB = 1073741824;

struct UserinfoCase {
    const char* what;
    std::string header;
    std::optional<SubscriptionUsage> wanted;
};

std::string describe(const std::optional<SubscriptionUsage>& usage)
{
    if (!usage)
        return "ignored";
    return "upload=" + std::to_string(usage->upload) + " download=" + std::to_string(usage->download)
        + " total=" + std::to_string(usage->total)
        + " expire=" + (usage->expire ? std::to_string(*usage->expire) : std::string("none"));
}

TEST(ParseUserinfo, ReadsTheMembersOrIgnoresTheWholeHeader)
{
    const std::string huge = "18446744073709551616"; // 2^64
    const std::string above_page_numbers = "9007199254740992"; // 2^53
    const std::vector<UserinfoCase> cases = {
        { "all four, usual order", "upload=1024; download=2048; total=10737418240; expire=1804723200",
            SubscriptionUsage { 1024, 2048, 10 * GIB, 1804723200 } },
        { "any order, no blanks", "expire=1804723200;total=10737418240;download=2048;upload=1024",
            SubscriptionUsage { 1024, 2048, 10 * GIB, 1804723200 } },
        { "blanks and tabs around names and values", " upload = 5 ;\tdownload=\t6 ; total=7 ",
            SubscriptionUsage { 5, 6, 7, std::nullopt } },
        { "missing members count as 0 and no expiry", "download=3221225472",
            SubscriptionUsage { 0, 3 * GIB, 0, std::nullopt } },
        { "total 0 is no limit, expire 0 no expiry", "upload=0; download=0; total=0; expire=0",
            SubscriptionUsage { 0, 0, 0, std::nullopt } },
        { "unknown members are skipped, whatever they hold", "plan=pro; upload=1; note=a b c; download=2",
            SubscriptionUsage { 1, 2, 0, std::nullopt } },
        { "empty members and a closing semicolon", "upload=1;; download=2;",
            SubscriptionUsage { 1, 2, 0, std::nullopt } },
        { "names in other letter case", "Upload=1; DOWNLOAD=2; Total=3", SubscriptionUsage { 1, 2, 3, std::nullopt } },
        { "leading zeros", "upload=007; download=0", SubscriptionUsage { 7, 0, 0, std::nullopt } },
        { "an expiry in the past is still the expiry", "total=1; expire=946684800",
            SubscriptionUsage { 0, 0, 1, 946684800 } },
        { "the largest number the page holds", "total=9007199254740991",
            SubscriptionUsage { 0, 0, MAX_USAGE_NUMBER, std::nullopt } },

        { "empty", "", std::nullopt },
        { "only blanks and semicolons", " ; ;", std::nullopt },
        { "only unknown members", "plan=pro; region=eu", std::nullopt },
        { "junk without =", "upload=1; garbage; download=2", std::nullopt },
        { "junk text", "<html>nope</html>", std::nullopt },
        { "a member without a name", "=5; upload=1", std::nullopt },
        { "a known member without a value", "upload=; download=2", std::nullopt },
        { "letters in a number", "upload=12abc", std::nullopt },
        { "a negative number", "upload=1; download=-5", std::nullopt },
        { "a plus sign", "upload=+5", std::nullopt },
        { "a decimal point", "total=1.5", std::nullopt },
        { "an exponent", "total=1e9", std::nullopt },
        { "a blank inside a number", "total=1 000", std::nullopt },
        { "a number beyond 64 bits", "total=" + huge, std::nullopt },
        { "a number beyond what the page holds", "download=" + above_page_numbers, std::nullopt },
        { "a duplicate member", "upload=1; download=2; upload=3", std::nullopt },
        { "a duplicate member with the same value", "total=5; total=5", std::nullopt },
        { "longer than the limit", "upload=1;" + std::string(MAX_USERINFO_BYTES, ' '), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = parse_userinfo(c.header);
        EXPECT_EQ(got, c.wanted) << "input: \"" << c.header << "\"\n  got: " << describe(got)
                                 << "\n  wanted: " << describe(c.wanted);
    }
}

TEST(ParseUpdateInterval, TakesPlainHoursIntoTheWeekElseTheDefault)
{
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        { std::nullopt, 24 },
        { "12", 12 },
        { " 6 ", 6 },
        { "1", 1 },
        { "168", 168 },
        { "0", 0 },
        { "169", 168 },
        { "99999999999999999999999", 168 },
        { "", 24 },
        { "-5", 24 },
        { "1.5", 24 },
        { "12h", 24 },
        { std::string(40, '9'), 24 },
    };
    for (const auto& [header, wanted] : cases)
        EXPECT_EQ(parse_update_interval(header), wanted) << "input: " << header.value_or("(none)");
}

TEST(RefreshInterval, IsTheProvidersHoursBetweenTheFloorAndAWeek)
{
    EXPECT_EQ(refresh_interval(24, 1h), 24h);
    EXPECT_EQ(refresh_interval(0, 1h), 1h);
    EXPECT_EQ(refresh_interval(1, 1h), 1h);
    EXPECT_EQ(refresh_interval(168, 1h), 168h);
    EXPECT_EQ(refresh_interval(500, 1h), 168h);
    // A development profile's floor of a few seconds.
    EXPECT_EQ(refresh_interval(0, 2s), 2s);
    EXPECT_EQ(refresh_interval(3, 2s), 3h);
    // A floor above a week cannot stretch the interval past it.
    EXPECT_EQ(refresh_interval(1, 1000h), 168h);
}

const std::string LINK = "https://sub.example.com/s/abc";

ProviderInfo sample_info()
{
    return ProviderInfo { SubscriptionUsage { 1, 2, 3, 1804723200 }, 12, 1767400000 };
}

TEST(ProviderInfoFile, RoundTripsAndKeepsNoCopyOfTheLink)
{
    for (const ProviderInfo& info : { sample_info(), ProviderInfo { std::nullopt, 24, 5 },
             ProviderInfo { SubscriptionUsage { 0, 0, 0, std::nullopt }, 0, 0 } }) {
        const std::string text = serialize_info(info, LINK);
        EXPECT_TRUE(text.ends_with("}\n")) << text;
        EXPECT_EQ(text.find("sub.example.com"), std::string::npos) << text;
        EXPECT_EQ(parse_info(text, LINK), info) << text;
    }
    // Sorted keys; the link only as a 128-bit digest.
    const std::string text = serialize_info(sample_info(), LINK);
    EXPECT_TRUE(text.starts_with(R"({"fetched_at":1767400000,"subscription":")")) << text;
    EXPECT_TRUE(text.ends_with(R"(","update_interval_hours":12,)"
                               R"("usage":{"download":2,"expire":1804723200,"total":3,"upload":1},"version":1})"
                               "\n"))
        << text;
    EXPECT_EQ(text.size(),
        std::string(R"({"fetched_at":1767400000,"subscription":"")").size() + 32
            + std::string(
                R"(,"update_interval_hours":12,"usage":{"download":2,"expire":1804723200,"total":3,"upload":1},"version":1})")
                .size()
            + 1)
        << text;
}

TEST(ProviderInfoFile, AnythingButARecordOfThisLinkIsIgnored)
{
    const std::string good = serialize_info(sample_info(), LINK);
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "empty", "" },
        { "not JSON", "{\"version\":1," },
        { "an array", "[]" },
        { "a later format", edited("\"version\":1", "\"version\":2") },
        { "no fetch time", edited("\"fetched_at\":1767400000,", "") },
        { "an interval past the week", edited("\"update_interval_hours\":12", "\"update_interval_hours\":169") },
        { "a negative count", edited("\"upload\":1", "\"upload\":-1") },
        { "a count as text", edited("\"total\":3", "\"total\":\"3\"") },
        { "an expiry of 0", edited("\"expire\":1804723200", "\"expire\":0") },
        { "no usage member", edited("\"usage\"", "\"usages\"") },
    };
    for (const auto& [what, text] : cases)
        EXPECT_EQ(parse_info(text, LINK), std::nullopt) << what << ": " << text;
    // Another subscription's record, left by a version that imported it without this file.
    EXPECT_EQ(parse_info(good, LINK + "x"), std::nullopt);
    EXPECT_TRUE(parse_info(good, LINK).has_value());
}

} // namespace
} // namespace subscription
