// The diagnostics command through the application's dispatcher: the state of
// the installation, the journal read back newest first, and no secret of the
// subscription, the journal or the user anywhere in the answer.

#include "app/commands.h"
#include "connection/journal.h"
#include "integration/controller/controller_world.h"
#include "subscription/share_links.h"
#include "subscription/store.h"
#include "support/command_call.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <pwd.h>
#include <unistd.h>

namespace {

using nlohmann::json;

// These values are distinctive enough that finding one in an answer means it leaked. QUERY is the
// tail of LINK, so that a query quoted without the rest of its link is tested as well.
const std::string UUID = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
const std::string LINK = "https://provider.example/sub/K7vQ2mXw?token=tok-9f8e7d6c";
const std::string QUERY = "token=tok-9f8e7d6c";
const std::string ADDRESS = "secret-host.example.org";
const std::string PORT = "47311";
const std::string PASSWORD = "hunter2-pass-XYZ";
const std::string PUBLIC_KEY = "cHVibGljLWtleS1zZWNyZXQ";
const std::string SHORT_ID = "5eed1dab";
// Two links, in this order: the tests rely on the Hysteria server being the second one. ADDRESS
// serves as both its host and its sni.
const std::string SERVERS = "vless://" + UUID
    + "@203.0.113.77:443?security=reality&sni=www.example.com&pbk=" + PUBLIC_KEY + "&sid=" + SHORT_ID
    + "#Reality\nhy2://" + PASSWORD + "@" + ADDRESS + ":" + PORT + "?sni=" + ADDRESS + "#Hysteria\n";

struct User {
    std::string name;
    std::string home;
};

// The entry belongs to the C library and may be overwritten by a later lookup, so its strings are
// copied. Without an entry both fields are empty, and the test that uses them stops at its check
// of home.
User current_user()
{
    struct passwd* entry = ::getpwuid(::getuid());
    return entry ? User { entry->pw_name, entry->pw_dir } : User {};
}

class Diagnostics : public tests::ControllerWorld {
protected:
    // Bounds the wait, so a command that hangs fails its test by name after 30 s. ADD_FAILURE is
    // used because the ASSERT macros return without a value and do not compile in a function that
    // returns one.
    tests::Answer call(const std::string& command, json args = json::object()) const
    {
        auto answer = tests::start_command(app(), command, std::move(args));
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer within 30 s";
            return {};
        }
        return answer.get();
    }

    // Builds the record from real links through the parser, so the secrets lie in the outbounds
    // just where an import puts them. The second server is selected, which is why a record written
    // by the client later names "Hysteria".
    void store_secrets() const
    {
        auto parsed = subscription::parse_servers_with_skips(SERVERS);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        ASSERT_EQ(parsed->servers.size(), 2u);
        subscription::StoredSubscription stored;
        stored.subscription_url = LINK;
        stored.selected_server_id = parsed->servers[1].id;
        stored.servers = parsed->servers;
        ASSERT_THAT(subscription::write_stored(app(), stored), HasValue());
    }
};

TEST_F(Diagnostics, WithoutAJournalAnswersTheStateAndNoRecords)
{
    tests::Answer answer = call("diagnostics");
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value.at("records"), json::array());
    EXPECT_EQ(answer.value.at("version"), "0.2.16");
    EXPECT_EQ(answer.value.at("controllerServing"), false);
    // The fixture's installation already holds the controller and both cores, so a test for a
    // missing one has to remove it.
    EXPECT_EQ(answer.value.at("controllerPresent"), true);
    EXPECT_EQ(answer.value.at("xrayPresent"), true);
    EXPECT_EQ(answer.value.at("singBoxPresent"), true);
    // With no routing mode file the mode is null, not a default.
    EXPECT_EQ(answer.value.at("routingMode"), nullptr);
    EXPECT_EQ(answer.value.at("connected"), false);
    EXPECT_EQ(answer.value.at("message"), "Не подключено");
}

TEST_F(Diagnostics, AMissingCoreIsReportedAndTheConnectionStateIsUnknown)
{
    std::filesystem::remove(resource_dir() / "resources" / "macos" / "xray");
    tests::Answer answer = call("diagnostics");
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value.at("xrayPresent"), false);
    // Null means unknown, unlike the false given above for a complete installation that is not
    // connected.
    EXPECT_EQ(answer.value.at("connected"), nullptr);
    EXPECT_EQ(answer.value.at("message"), "Приложение установлено не полностью. Скачайте его заново.");
}

TEST_F(Diagnostics, NoSecretOfTheSubscriptionTheJournalOrTheUserIsAnswered)
{
    store_secrets();
    const User user = current_user();
    ASSERT_FALSE(user.home.empty());
    // Written by the client itself: the record names the selected server.
    connection::write_health_event(app(), "started");
    // The previous journal holds two older records, while the event above goes to the current one,
    // so the answer has to join both files. Between them the two details carry the secrets bare,
    // behind a label such as "pbk=", and joined to others, as in host:port.
    write_file(working_dir() / connection::PREVIOUS_JOURNAL_FILE,
        json { { "event", "watchdog-error" }, { "ts", 1 }, { "server", ADDRESS },
            { "detail", LINK + " " + QUERY + " " + ADDRESS + ":" + PORT + " " + UUID } }
                .dump()
            + "\n"
            + json { { "event", "probe-failed" }, { "ts", 2 }, { "server", "x" },
                { "detail",
                    PASSWORD + " pbk=" + PUBLIC_KEY + " sid=" + SHORT_ID + " " + user.home + "/Library by "
                        + user.name } }
                .dump()
            + "\n");
    // The file ends in a newline, yet the mode is expected back as plain "selected".
    write_file(working_dir() / controller::ROUTING_MODE_FILE, "selected\n");

    tests::Answer answer = call("diagnostics");
    ASSERT_TRUE(answer.ok) << answer;
    const json& records = answer.value.at("records");
    // Newest first: the client's own record, then ts 2, then ts 1.
    ASSERT_EQ(records.size(), 3u) << records.dump();
    EXPECT_EQ(records[0].at("event"), "started");
    EXPECT_EQ(records[0].at("server"), "Hysteria");
    EXPECT_EQ(records[1].at("event"), "probe-failed");
    EXPECT_EQ(records[2].at("event"), "watchdog-error");
    // A server field that holds the address is replaced, while the display name "Hysteria" above
    // is kept.
    EXPECT_EQ(records[2].at("server"), "[скрыто]");
    // The home directory is shortened to "~" and not blanked out, so the rest of the path stays
    // readable.
    EXPECT_THAT(records[1].at("detail").get<std::string>(), testing::HasSubstr("~/Library"));
    EXPECT_EQ(answer.value.at("routingMode"), "selected");

    const std::string text = answer.value.dump(-1, ' ', false);
    for (const std::string& secret :
        { LINK, QUERY, ADDRESS, PASSWORD, PUBLIC_KEY, SHORT_ID, UUID, user.home, std::string("203.0.113.77") })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    // The port and the user name are short enough to occur inside something longer, so they count
    // only between other characters: ":47311 " is a leak, "1473112" is not. The answer is a JSON
    // object, so a value in it has a character on both sides.
    EXPECT_THAT(text, testing::Not(testing::ContainsRegex("[^0-9]" + PORT + "[^0-9]")));
    EXPECT_THAT(text, testing::Not(testing::ContainsRegex("[^A-Za-z0-9]" + user.name + "[^A-Za-z0-9]")));
}

// The secrets are kept between reports; a subscription imported since then
// brings its own, and the report knows them at once.
TEST_F(Diagnostics, ASubscriptionReplacedBetweenTwoReportsIsRedactedByItsOwnSecrets)
{
    store_secrets();
    // This first report has to succeed, or no secrets of the old subscription would be held when
    // the new one arrives.
    ASSERT_TRUE(call("diagnostics").ok);

    const std::string other_password = "other-pass-QRS-2";
    const std::string other_host = "other-host.example.net";
    auto parsed = subscription::parse_servers_with_skips(
        "hy2://" + other_password + "@" + other_host + ":52001?sni=" + other_host + "#Other\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    subscription::StoredSubscription stored;
    stored.subscription_url = "https://provider.example/sub/second?token=tok-second-77";
    stored.servers = parsed->servers;
    stored.selected_server_id = stored.servers[0].id;
    ASSERT_THAT(subscription::write_stored(app(), stored), HasValue());
    // Written after the import, so the record contains only secrets that the first report could
    // not have known.
    write_file(working_dir() / connection::JOURNAL_FILE,
        json { { "event", "watchdog-error" }, { "ts", 3 }, { "server", other_host },
            { "detail", other_password + " " + stored.subscription_url } }
                .dump()
            + "\n");

    tests::Answer answer = call("diagnostics");
    ASSERT_TRUE(answer.ok) << answer;
    const std::string text = answer.value.dump(-1, ' ', false);
    // Without this check an answer that dropped the record would pass the search below.
    ASSERT_EQ(answer.value.at("records").size(), 1u) << text;
    for (const std::string& secret :
        { other_password, other_host, stored.subscription_url, std::string("tok-second-77") })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

// Serving means: the ready file names this process and a controller that runs.
TEST_F(Diagnostics, TheControllerServesWhileTheProcessInTheReadyFileRuns)
{
    struct Case {
        std::string ready;
        bool serving;
    };
    const std::string self = std::to_string(::getpid());
    // The first number must be this process and the second a running one, with the parent process
    // playing the controller. The other cases have no controller process, the two numbers swapped,
    // and the second number left out.
    const std::vector<Case> cases = {
        { self + " " + std::to_string(::getppid()) + "\n", true },
        { self + " 0\n", false },
        { std::to_string(::getppid()) + " " + self + "\n", false }, // another client's controller
        { self + "\n", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ready);
        write_file(ready_file(), c.ready);
        tests::Answer answer = call("diagnostics");
        ASSERT_TRUE(answer.ok) << answer;
        EXPECT_EQ(answer.value.at("controllerServing"), c.serving);
    }
}

TEST_F(Diagnostics, CopyingWithoutAWindowFailsWithItsMessage)
{
    tests::Answer answer = call("copy_text", { { "text", "отчёт" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.message(), "Не удалось скопировать отчёт.");
    // With no text argument the command must fail as well.
    EXPECT_FALSE(call("copy_text").ok);
}

} // namespace
