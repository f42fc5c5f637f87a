// What the provider's headers leave beside the stored subscription, read
// through subscription_usage, and remove_subscription, through the real
// dispatcher against the loopback HTTPS server.

#include "import_world.h"
#include "subscription/usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace tests {
namespace {

// The tests publish a two-server subscription and chosen response headers on the loopback server,
// import it, and read back what was kept. The header data lies in its own file in the folder of
// the stored subscription, so a test can inspect, replace or damage either file without touching
// the other. Headers take effect only through a download, so put_headers has to come before the
// import or refresh that should see them.
const std::string BODY = "hy2://pw@a.example.net:443?sni=a.example.net#Alpha\n"
                         "hy2://pw@b.example.net:443?sni=b.example.net#Beta\n";

// Whole seconds, rounded down, the unit of refreshedAt, so both can be compared directly with
// inclusive bounds.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ProviderHeaders : public ImportWorld {
protected:
    // The running test's name is its file name on the server, so a second import within one test
    // reuses the same link and replaces the earlier headers.
    std::string name() const { return testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // Serves the body with these header lines and imports it; the import must succeed.
    Answer import_with(const std::string& headers) const
    {
        server().put_file(name(), BODY);
        server().put_headers(name(), headers);
        const Answer answer = import("/files/" + name());
        EXPECT_TRUE(answer.ok) << headers << ": " << answer;
        return answer;
    }

    // Derived from stored_path, so it follows the subscription wherever the fixture keeps it.
    std::filesystem::path info_file() const { return stored_path().parent_path() / "subscription-info.json"; }
};

TEST_F(ProviderHeaders, UsageAndIntervalAreAnsweredInTheirOrderBesideAnUnchangedSubscription)
{
    // Taken before the import, so that refreshedAt must fall between this moment and the one read
    // after the answer.
    const std::int64_t before = now_seconds();
    const Answer imported = import_with("Subscription-Userinfo: upload=1073741824; download=2147483648; "
                                        "total=10737418240; expire=1804723200\n"
                                        "Profile-Update-Interval: 12\n");
    // The summary keeps exactly its keys, and the stored file its own.
    EXPECT_EQ(imported.value.size(), 4u) << imported;
    EXPECT_TRUE(stored_bytes().value_or("").starts_with(R"({"version":1,"subscription_url":)"));
    // A missing file would pass this search too, because value_or turns it into an empty string;
    // the check above rules that out.
    EXPECT_EQ(stored_bytes().value_or("").find("upload"), std::string::npos);

    // Comparing the text keeps the order of the keys in the check. Only the number after
    // refreshedAt varies, so the start and the end are compared separately.
    const std::string answer = subscription::subscription_usage(app()).dump();
    const std::string usage = R"({"usage":{"upload":1073741824,"download":2147483648,"total":10737418240,)"
                              R"("expire":1804723200},"refreshedAt":)";
    ASSERT_TRUE(answer.starts_with(usage)) << answer;
    // The header counts hours: 12 * 3600 = 43200 seconds.
    EXPECT_TRUE(answer.ends_with(R"(,"refreshIntervalSeconds":43200})")) << answer;
    const auto refreshed = call("subscription_usage").value.at("refreshedAt").get<std::int64_t>();
    EXPECT_GE(refreshed, before);
    EXPECT_LE(refreshed, now_seconds());

    struct stat info {};
    ASSERT_EQ(::stat(info_file().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(ProviderHeaders, AMalformedHeaderIsIgnoredWholeAndNeverFailsTheImport)
{
    // In order: a negative number between two valid fields, a repeated key, text without a key and
    // value, and a number too large for 64 bits. The valid upload=1 and total=3 in the first must
    // not survive alone.
    for (const std::string header :
        { "upload=1; download=-2; total=3", "upload=1; upload=2", "nonsense", "total=99999999999999999999999" }) {
        import_with("subscription-userinfo: " + header + "\nprofile-update-interval: soon\n");
        const Answer answer = call("subscription_usage");
        ASSERT_TRUE(answer.ok) << answer;
        EXPECT_TRUE(answer.value.at("usage").is_null()) << header << ": " << answer;
        // The interval header was junk too: a day.
        EXPECT_EQ(answer.value.at("refreshIntervalSeconds"), 86400) << header;
    }
}

TEST_F(ProviderHeaders, WithoutHeadersOnlyTheRefreshIsKnown)
{
    import_with("");
    const Answer answer = call("subscription_usage");
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_TRUE(answer.value.at("usage").is_null()) << answer;
    EXPECT_EQ(answer.value.at("refreshIntervalSeconds"), 86400);

    // A new download without headers drops the usage an earlier one brought.
    import_with("subscription-userinfo: total=5\n");
    EXPECT_EQ(call("subscription_usage").value.at("usage").at("total"), 5);
    // The link stays the same and only its headers go, so the refresh downloads the same body
    // again, now without usage.
    server().put_headers(name(), "");
    ASSERT_TRUE(call("refresh_subscription").ok);
    EXPECT_TRUE(call("subscription_usage").value.at("usage").is_null());
}

TEST_F(ProviderHeaders, NothingIsAnsweredWithoutASubscriptionOrForAnotherLinksRecord)
{
    EXPECT_TRUE(call("subscription_usage").value.is_null());

    import_with("subscription-userinfo: total=5\n");
    // An older version imports another link and leaves this file as it was.
    auto stored = stored_json();
    // Only the link in the stored subscription changes. The file beside it still comes from the
    // first import and is intact, so the null answer must come from the mismatch.
    stored["subscription_url"] = link("/files/elsewhere");
    write_stored_bytes(stored.dump() + "\n");
    EXPECT_TRUE(call("subscription_usage").value.is_null());

    // A damaged file is no information, not a failure.
    std::ofstream(info_file(), std::ios::trunc) << "{\"version\":";
    EXPECT_TRUE(call("subscription_usage").value.is_null());
}

TEST_F(ProviderHeaders, RemovingForgetsTheSubscriptionAndWhatLayBesideIt)
{
    import_with("subscription-userinfo: total=5\n");
    ASSERT_TRUE(std::filesystem::exists(info_file()));

    // With the tunnel up the removal is refused, and a refusal must leave the file in place.
    tunnel(true);
    expect_refused(
        "remove_subscription", nlohmann::json::object(), "Сначала отключите VPN, затем измените подписку или сервер.");
    EXPECT_TRUE(std::filesystem::exists(info_file()));

    tunnel(false);
    const Answer removed = call("remove_subscription");
    ASSERT_TRUE(removed.ok) << removed;
    // get_subscription is asked after the removal, so both answers must describe the same empty
    // state.
    EXPECT_EQ(removed.value, call("get_subscription").value);
    EXPECT_EQ(removed.value,
        nlohmann::json::parse(R"({"configured":false,"skippedServers":0,"servers":[],"selectedServerId":null})"));
    EXPECT_FALSE(std::filesystem::exists(stored_path()));
    EXPECT_FALSE(std::filesystem::exists(info_file()));
    EXPECT_TRUE(call("subscription_usage").value.is_null());
    EXPECT_EQ(call("refresh_subscription").message(), "Сначала импортируйте подписку");

    // Nothing stored is nothing to remove, not an error.
    EXPECT_TRUE(call("remove_subscription").ok);
}

} // namespace
} // namespace tests
