// The connectivity probe, the watchdog's ticks and thread, the confirmation
// after a start and the health journal, with the stand-in controller and a
// loopback HTTPS server as the connectivity-check endpoints.

#include "connection/connectivity_probe.h"
#include "connection/health_tick.h"
#include "connection/journal.h"
#include "connection/watchdog.h"
#include "controller/health_state.h"
#include "controller/run_privileged.h"
#include "health_world.h"
#include "subscription/store.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace connection {
namespace {

using std::chrono::steady_clock;
using testing::ElementsAre;
using testing::MatchesRegex;

// Tests arrange endpoints, session and stored servers first, call the probe, tick or journal
// function directly, and then read the outcome back from the journal file. The loopback server is
// shared by the whole suite, while the endpoints belong to one test.
class Health : public tests::HealthWorld {
public:
    // ASSERT_THAT returns from this helper only, so a test whose start failed still runs on; read
    // this failure before the later ones.
    void connect() { ASSERT_THAT(controller::run_privileged(app(), "start"), HasValue()); }

    // Writes two servers and marks `selected` as the chosen one. The id is not checked against the
    // list, which lets a test select a server that does not exist.
    void store_servers(const std::string& selected)
    {
        subscription::StoredSubscription stored;
        stored.subscription_url = "https://example.com/sub";
        stored.selected_server_id = selected;
        for (const char* name : { "Alpha", "Бета" }) {
            subscription::StoredServer server;
            // The id is taken from the list size before the push, so Alpha becomes server-1 and
            // Бета server-2.
            server.id = "server-" + std::to_string(stored.servers.size() + 1);
            server.name = name;
            server.protocol = "Hysteria2";
            server.outbound = { { "type", "hysteria2" }, { "tag", "selected-app-vpn" }, { "server", "a.example.net" },
                { "server_port", 443 }, { "password", "pw" },
                { "tls", { { "enabled", true }, { "server_name", "a.example.net" } } } };
            stored.servers.push_back(server);
        }
        ASSERT_THAT(subscription::write_stored(app(), stored), HasValue());
    }
};

TEST_F(Health, ProbeCountsOnly204)
{
    struct Case {
        std::string first;
        std::string second;
        // The outcome for the first endpoint, then for the second; the two are judged apart, so
        // one failing does not spoil the other.
        ProbeResult want;
    };
    const std::vector<Case> cases = {
        { "/status/204", "/status/204", { true, true } },
        { "/status/204", "", { true, false } }, // the second refused
        { "/status/200", "/redirect/1", { false, false } },
        { "/status/503", "/status/204", { false, true } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        // The endpoints have to be set before app().settings() is read, because adjust_settings
        // copies them from the fixture into the settings.
        use_endpoints(endpoint(c.first), c.second.empty() ? refused() : endpoint(c.second));
        EXPECT_THAT(probe_connectivity(app().settings()), HasValueThat(c.want));
    }
    // Redirects are not followed and the probe says who it is.
    EXPECT_EQ(server().requested("/redirect/0"), 0u);
    EXPECT_EQ(server().user_agent_of("/status/204"), "TovalkVPN-Desktop/0.1 connectivity-check");
}

// The rows are one sequence and cannot be reordered: the failure count carries over from tick to
// tick. Failures 1 and 2 only report checking, the third announces the degraded state, the fourth
// adds nothing but its probe record, and a success sets the count back, so the next failure is
// number 1 again.
TEST_F(Health, TicksWhileConnectedFollowTheFailureCount)
{
    connect();
    struct Tick {
        bool healthy;
        std::string message;
        // Only the records this tick added, in order. An event and its detail are joined by a
        // space, as journal_events() does.
        std::vector<std::string> journalled;
    };
    const std::vector<Tick> ticks = {
        { false, "Проверка соединения…", { "probe", "probe-failed consecutive_failures=1" } },
        { false, "Проверка соединения…", { "probe", "probe-failed consecutive_failures=2" } },
        { false, "Связь нестабильна — VPN остаётся включён", { "probe", "connection-degraded" } },
        { false, "Связь нестабильна — VPN остаётся включён", { "probe" } },
        { true, "Подключено", { "probe", "recovered" } },
        { false, "Проверка соединения…", { "probe", "probe-failed consecutive_failures=1" } },
        // Back from checking, not from degraded: nothing to announce.
        { true, "Подключено", { "probe" } },
    };
    // How many events earlier ticks have accounted for. Tick 1 writes two, so tick 2 is compared
    // with the events from index 2 on.
    size_t seen = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "tick " << i + 1);
        // Chosen for its side effect: either call points the endpoints elsewhere before the tick
        // probes them.
        ticks[i].healthy ? healthy() : failing();
        EXPECT_THAT(health_tick(app()), HasValueThat(controller::VpnStatus { true, ticks[i].message }));
        auto events = journal_events();
        // Guards the slice below: with fewer events than before, begin() + seen would lie past the
        // end.
        ASSERT_GE(events.size(), seen);
        EXPECT_EQ(
            std::vector<std::string>(events.begin() + static_cast<long>(seen), events.end()), ticks[i].journalled);
        seen = events.size();
    }
    // Probe records carry both outcomes, first endpoint first.
    auto records = journal();
    // Record 0 is the probe of tick 1, where failing() gave a 503 and a refused connection, hence
    // false twice.
    EXPECT_EQ(records[0].at("gstatic"), false);
    EXPECT_EQ(records[0].at("cloudflare"), false);
}

TEST_F(Health, NoSessionMeansNoProbeAndNoRecord)
{
    // The server's request log is shared with the other tests, so a plain /status/204 could
    // already be in it. The test's own name in the query makes the search below speak for this
    // tick alone.
    use_endpoints(endpoint("/status/204?" + unique("a")), endpoint("/status/204?" + unique("b")));
    // Set beforehand to show that a tick without a session leaves the health state alone: the
    // degraded message comes back although connected is false.
    controller::mark_health_degraded();
    EXPECT_THAT(
        health_tick(app()), HasValueThat(controller::VpnStatus { false, "Связь нестабильна — VPN остаётся включён" }));
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(server().requests().find(unique("a")), std::string::npos);

    // A failed status query ends the tick with its message.
    scenario({ { "status", { { "exit", 1 }, { "stderr", "  сбой  \n" } } } });
    // The spaces and the newline around the controller's stderr text are trimmed from the message.
    EXPECT_THAT(health_tick(app()), HasError("сбой"));
    EXPECT_TRUE(journal().empty());
}

// The degraded state is set here without any failed tick before it, and one good probe is enough
// to leave it. "recovered" is journalled because the way back leads from degraded, not from
// checking.
TEST_F(Health, AfterAFailedStartupCheckTheFirstGoodProbeRecovers)
{
    connect();
    failing();
    EXPECT_THAT(mark_startup_degraded(app()),
        HasValueThat(controller::VpnStatus { true, "Связь нестабильна — VPN остаётся включён" }));
    healthy();
    EXPECT_THAT(health_tick(app()), HasValueThat(controller::VpnStatus { true, "Подключено" }));
    EXPECT_THAT(journal_events(), ElementsAre("startup-degraded", "probe", "recovered"));
}

TEST_F(Health, StartupConfirmation)
{
    connect();
    failing();
    // Only a lower bound is set on the total time, since a loaded machine can stretch it; the
    // missing pause at the end is checked through the journal's age instead.
    auto began = steady_clock::now();
    EXPECT_FALSE(probe_connectivity_with_retries(app()));
    auto took = steady_clock::now() - began;
    // Two pauses of two seconds between three attempts, and none after the last.
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(since_last_journal_write(), std::chrono::seconds(1));
    EXPECT_THAT(
        journal_events(), ElementsAre("startup-probe attempt=1", "startup-probe attempt=2", "startup-probe attempt=3"));

    // Removed so that the second half starts with an empty journal and its attempts can be
    // compared from 1.
    std::filesystem::remove(working_dir() / JOURNAL_FILE);
    // The first endpoint fails once and then answers, and the second stays refused. The
    // confirmation therefore succeeds on attempt 2, which also shows that one good endpoint is
    // enough and that no third attempt follows.
    use_endpoints(endpoint("/flaky/1/" + unique("first")), refused());
    EXPECT_TRUE(probe_connectivity_with_retries(app()));
    EXPECT_THAT(journal_events(), ElementsAre("startup-probe attempt=1", "startup-probe attempt=2"));
    EXPECT_EQ(journal()[1].at("gstatic"), true);
    EXPECT_EQ(journal()[1].at("cloudflare"), false);
}

TEST_F(Health, WatchdogJournalsAFailedTick)
{
    // A status query that exits with 1 makes the tick fail before it probes anything.
    scenario({ { "status", { { "exit", 1 } } } });
    std::jthread watchdog(
        [this](std::stop_token stop) { run_health_watchdog(app(), std::chrono::milliseconds(50), stop); });
    // Waits at most 500 × 10 ms = 5 s and leaves early at two records. The second one matters: it
    // shows that the loop goes on after a failed tick.
    for (int i = 0; i < 500 && journal().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watchdog.request_stop();
    // Joined before the journal is read, so no further record can appear between the checks below.
    watchdog.join();
    auto events = journal_events();
    ASSERT_GE(events.size(), 2u);
    for (const auto& event : events)
        EXPECT_EQ(event, "watchdog-error");
    // A failed tick has no probe result, so the endpoint keys are left out, not written as false.
    EXPECT_FALSE(journal()[0].contains("gstatic"));
}

TEST_F(Health, JournalRecords)
{
    struct stat info {};
    // Whole seconds, the unit of "ts"; the two readings enclose the three writes, so each
    // timestamp must lie between them, ends included.
    auto before
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Nothing has been stored yet, so the record falls back to the unknown-server name. The same
    // happens below for server-9, an id that is not in the list, while server-2 resolves to Бета.
    write_health_event(app(), "started");
    store_servers("server-2");
    write_health_event(app(), "probe-failed", ProbeResult { true, false }, "consecutive_failures=1");
    store_servers("server-9");
    write_health_event(app(), "stopped");
    auto after
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    std::string text = read_file(working_dir() / JOURNAL_FILE);
    // Pins the exact bytes: keys in alphabetical order, one record per line, Cyrillic unescaped,
    // and no key for a probe result or detail that was not given.
    EXPECT_THAT(text,
        MatchesRegex("\\{\"event\":\"started\",\"server\":\"Неизвестный сервер\",\"ts\":[0-9]+\\}\n"
                     "\\{\"cloudflare\":false,\"detail\":\"consecutive_failures=1\",\"event\":\"probe-failed\","
                     "\"gstatic\":true,\"server\":\"Бета\",\"ts\":[0-9]+\\}\n"
                     "\\{\"event\":\"stopped\",\"server\":\"Неизвестный сервер\",\"ts\":[0-9]+\\}\n"));
    for (const auto& record : journal()) {
        EXPECT_GE(record.at("ts").get<long>(), before);
        EXPECT_LE(record.at("ts").get<long>(), after);
    }
    ASSERT_EQ(::stat((working_dir() / JOURNAL_FILE).c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // An existing journal keeps the mode it has.
    ::chmod((working_dir() / JOURNAL_FILE).c_str(), 0640);
    write_health_event(app(), "started");
    ASSERT_EQ(::stat((working_dir() / JOURNAL_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(Health, JournalRotatesAtOneMebibyte)
{
    const auto journal_file = working_dir() / JOURNAL_FILE;
    const auto previous = working_dir() / PREVIOUS_JOURNAL_FILE;
    write_file(previous, "older generation\n");
    // JOURNAL_ROTATE_BYTES - 2 filler bytes and the newline make a file one byte below the bound,
    // the largest that is still appended to.
    write_file(journal_file, std::string(JOURNAL_ROTATE_BYTES - 2, 'x') + "\n");

    // Below the bound: appended, although the journal now exceeds it.
    write_health_event(app(), "probe", ProbeResult {});
    EXPECT_GT(std::filesystem::file_size(journal_file), JOURNAL_ROTATE_BYTES);
    EXPECT_EQ(read_file(previous), "older generation\n");

    // At or above it: the journal becomes the previous one, the record starts a new one.
    const std::string full = read_file(journal_file);
    // The size is judged before the write, so the record that crossed the bound stayed in the old
    // file and this one triggers the rotation. The older generation is replaced; only one is kept.
    write_health_event(app(), "stopped");
    EXPECT_EQ(read_file(previous), full);
    EXPECT_THAT(journal_events(), ElementsAre("stopped"));
}

// A writer killed inside its write can leave part of a record at the end;
// the next record cuts it off instead of running into it, also when the
// journal is rotated.
TEST_F(Health, TornRecordAtTheEndIsCutOffBeforeTheNextOne)
{
    const auto journal_file = working_dir() / JOURNAL_FILE;
    const auto previous = working_dir() / PREVIOUS_JOURNAL_FILE;
    const std::string whole = "{\"event\":\"started\",\"server\":\"Alpha\",\"ts\":1}\n";
    const std::string torn = "{\"event\":\"pro";
    // With its newline this is exactly JOURNAL_ROTATE_BYTES long. Once the torn part is cut off,
    // the file is still at the bound and rotates, and the previous generation ends in a whole
    // line.
    const std::string full(JOURNAL_ROTATE_BYTES - 1, 'x');
    struct Case {
        const char* name;
        std::string before;
        std::string kept; // what stays ahead of the new record
        std::string rotated; // the previous generation afterwards
    };
    const Case cases[] = {
        { "after whole records", whole + torn, whole, "" },
        { "as the only content", torn, "", "" },
        { "longer than a read block", whole + std::string(10000, 'y'), whole, "" },
        { "nothing torn", whole, whole, "" },
        { "at the size bound", full + "\n" + torn, "", full + "\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps one case's rotated file out of the next; a missing file is compared as an empty
        // one below.
        std::filesystem::remove(previous);
        write_file(journal_file, c.before);
        write_health_event(app(), "stopped");
        const std::string after = read_file(journal_file);
        // Must be fatal: substr below throws if the text is shorter than `kept`. The printed part
        // is limited because a journal here can be about a mebibyte long.
        ASSERT_TRUE(after.starts_with(c.kept)) << after.substr(0, 200);
        // MatchesRegex has to match the entire rest, so a leftover byte of the torn record would
        // fail it.
        EXPECT_THAT(after.substr(c.kept.size()),
            MatchesRegex("\\{\"event\":\"stopped\",\"server\":\"[^\"]+\",\"ts\":[0-9]+\\}\n"));
        EXPECT_EQ(std::filesystem::exists(previous) ? read_file(previous) : "", c.rotated);
    }
}

// With the controller script gone, the event is dropped and the working directory is not created
// just to hold a journal.
TEST_F(Health, JournalWithoutAWorkingDirectoryWritesNothing)
{
    std::filesystem::remove(script_path());
    write_health_event(app(), "started");
    EXPECT_FALSE(std::filesystem::exists(working_dir()));
}

} // namespace
} // namespace connection
