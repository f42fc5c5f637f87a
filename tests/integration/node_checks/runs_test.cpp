// Whole node-check runs through the application's dispatcher, with fake
// cores that answer, refuse, exit, listen late or never answer.

#include "node_checks/runs.h"
#include "node_world.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace tests {
namespace {

using testing::ElementsAre;

// The object is an ordered_json, which keeps insertion order, so comparing this list with
// ElementsAre checks the order of the keys as well as their names.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Uses the system clock, not the steady one, because the result is compared with the checkedAt
// times, which are milliseconds since the Unix epoch.
std::uint64_t epoch_ms()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

nlohmann::ordered_json status_of(const NodeWorld& world)
{
    return world.call("node_check_status").value;
}

// Uses at() throughout, so it throws when the run has not filled in that many results yet. Callers
// that poll must first make sure the entry exists.
std::string state_of(const NodeWorld& world, std::size_t index)
{
    return status_of(world).at("results").at(index).at("state").get<std::string>();
}

using NodeRuns = NodeWorld;

// Seven servers make groups of 3, 3 and 1. The test checks the results in store order, then which
// core served which server, and last, from sampled process lifetimes, that the groups did not
// overlap.
TEST_F(NodeRuns, SevenServersInGroupsOfThreeWithEveryOutcome)
{
    // The order matters: it fixes the identifiers server-1 to server-7, the members of each group
    // and the positions in `wanted` below.
    store({
        hysteria2("s1.test"), // answers
        hysteria2("s2.refuse.test"), // the proxy refuses: no 204
        hysteria2("s3.exit.test"), // the core exits at once
        hysteria2("s4.late-3000.test"), // listens only after the readiness limit
        vless("s5.delay-60.test"), // Xray core, answers after 60 ms
        hysteria2("s6.late-300.test"), // listens late, within the limit
        vless("s7.test"), // Xray core, answers
    });
    const auto before = epoch_ms();
    // Watching has to begin before the call, since check_nodes answers only when the whole run is
    // over.
    CoreWatch watch(*this);
    const Answer answer = call("check_nodes");
    watch.stop();
    const auto after = epoch_ms();
    ASSERT_TRUE(answer.ok) << answer;

    const auto& value = answer.value;
    EXPECT_THAT(keys_of(value), ElementsAre("running", "results"));
    EXPECT_EQ(value.at("running"), false);
    const auto& results = value.at("results");
    ASSERT_EQ(results.size(), 7u) << value.dump();
    const std::vector<std::string> wanted
        = { "reachable", "no_response", "error", "error", "reachable", "reachable", "reachable" };
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& result = results[i];
        SCOPED_TRACE(result.dump());
        EXPECT_THAT(keys_of(result), ElementsAre("serverId", "state", "latencyMs", "checkedAt"));
        EXPECT_EQ(result.at("serverId"), "server-" + std::to_string(i + 1));
        EXPECT_EQ(result.at("state"), wanted[i]);
        // checkedAt is set for failed servers too, not just reachable ones; only latencyMs is null
        // for them. Both bounds come from the clock readings around the call.
        ASSERT_TRUE(result.at("checkedAt").is_number_unsigned());
        EXPECT_GE(result.at("checkedAt").get<std::uint64_t>(), before);
        EXPECT_LE(result.at("checkedAt").get<std::uint64_t>(), after);
        if (wanted[i] == "reachable")
            EXPECT_GE(result.at("latencyMs").get<std::uint64_t>(), 1u);
        else
            EXPECT_TRUE(result.at("latencyMs").is_null());
    }
    EXPECT_GE(results[4].at("latencyMs").get<std::uint64_t>(), 60u) << "the delayed server's latency";

    // Both cores ran: sing-box for Hysteria2, Xray for VLESS.
    std::map<std::string, std::string> core_of;
    // Keyed by server, so repeated records for one server collapse into one entry. Seven entries
    // mean that every server got a core, including s3, whose core exits at once.
    for (const auto& record : core_log())
        core_of[record.at("server")] = record.at("core");
    EXPECT_EQ(core_of["s1.test"], "sing-box");
    EXPECT_EQ(core_of["s5.delay-60.test"], "xray");
    EXPECT_EQ(core_of.size(), 7u) << nlohmann::json(core_log()).dump()
                                  << nlohmann::json(core_log("bad-document")).dump();

    // Never more than one group of cores at a time, and each group starts
    // after the previous one has ended.
    EXPECT_LE(watch.most_at_once(), 3u);
    // Takes the digit after the "s" and divides by the group size: "s3.exit.test" gives 2 / 3 = 0,
    // "s4.late-3000.test" gives 3 / 3 = 1 and "s7.test" gives 6 / 3 = 2. It works only for names
    // of this form.
    auto group_of = [](const std::string& server) { return (server[1] - '1') / 3; };
    for (const auto& [pid, earlier] : watch.spans()) {
        for (const auto& [other, later] : watch.spans()) {
            if (group_of(later.server) > group_of(earlier.server)) {
                // Compares every pair across groups: the first sighting of a later core must come
                // strictly after the last sighting of each earlier one.
                EXPECT_GT(later.first_seen, earlier.last_seen) << earlier.server << " then " << later.server;
            }
        }
    }

    EXPECT_TRUE(eventually([&] { return !any_core_alive(); }, 1s)) << "a core outlived the run";
    EXPECT_TRUE(running_supervisors().empty());
}

// The first group answers, the second hangs on silent proxies and is cancelled there, and the
// third holds one server that must never start. This covers finished, running and queued entries
// in one run.
TEST_F(NodeRuns, CancelDuringTheSecondGroupEndsItAndSkipsTheThird)
{
    store({ hysteria2("a1.test"), hysteria2("a2.test"), hysteria2("a3.test"), hysteria2("b1.silent.test"),
        vless("b2.silent.test"), hysteria2("b3.silent.test"), hysteria2("c1.test") });
    auto run = start("check_nodes");
    // Six starts mean that the second group's cores are up. The log is tested first, so state_of
    // reads index 5 only once the run has filled in its results.
    ASSERT_TRUE(eventually([&] { return core_log("start").size() == 6 && state_of(*this, 5) == "checking"; }, 20s));
    // Let the second group's requests reach the silent proxies.
    ASSERT_TRUE(eventually([&] { return running_supervisors().size() == 3; }));
    std::this_thread::sleep_for(300ms);

    const auto cancelled_at = Clock::now();
    EXPECT_EQ(call("cancel_node_checks").value, nullptr);
    // Polls the status while the run may still be winding down: the entries must turn to
    // "cancelled" without waiting for check_nodes to return.
    ASSERT_TRUE(eventually([&] {
        const auto results = status_of(*this).at("results");
        return results[3].at("state") == "cancelled" && results[4].at("state") == "cancelled"
            && results[5].at("state") == "cancelled";
    }));
    const auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled_at);
    // The limit is ten times the checking interval, which leaves room for a slow machine but not
    // for waiting out a probe.
    EXPECT_LT(noticed, 500ms) << "cancellation is checked every 50 ms";

    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    const Answer answer = run.get();
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value.at("running"), false);
    const auto& results = answer.value.at("results");
    // Cancelling must not overwrite results that were already final.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(results[i].at("state"), "reachable") << results[i].dump();
    // Covers the three interrupted servers and, at index 6, the one still queued. Unlike a failed
    // check, a cancelled one has no checkedAt.
    for (std::size_t i = 3; i < 7; ++i) {
        EXPECT_EQ(results[i].at("state"), "cancelled") << results[i].dump();
        EXPECT_TRUE(results[i].at("latencyMs").is_null());
        EXPECT_TRUE(results[i].at("checkedAt").is_null());
    }
    for (const auto& record : core_log())
        EXPECT_NE(record.at("server"), "c1.test") << "the third group started";
    EXPECT_TRUE(eventually([&] { return !any_core_alive(); }, 1s));
    EXPECT_TRUE(running_supervisors().empty());
}

// The 700 ms delay of the first server keeps the run going long enough for a second call to meet
// it.
TEST_F(NodeRuns, SecondRunIsRefusedWhileOneGoesOn)
{
    store({ hysteria2("d1.delay-700.test"), hysteria2("d2.test") });
    auto run = start("check_nodes");
    // Without this wait the second call could get in first, and the call under test would be the
    // one refused.
    ASSERT_TRUE(eventually([&] { return status_of(*this).at("running") == true; }));

    const Answer second = call("check_nodes");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message(), "Проверка уже идёт");
    // The refused call must leave the running state of the first run alone.
    EXPECT_EQ(status_of(*this).at("running"), true);

    const Answer first = run.get();
    ASSERT_TRUE(first.ok) << first;
    EXPECT_EQ(first.value.at("results")[0].at("state"), "reachable");
    EXPECT_GE(first.value.at("results")[0].at("latencyMs").get<std::uint64_t>(), 700u);
    EXPECT_EQ(first.value.at("results")[1].at("state"), "reachable");
}

// Makes one good run first, so that there are results which the refusal could wrongly clear or
// replace.
TEST_F(NodeRuns, ConnectedVpnRefusesTheRunAndKeepsTheLastResults)
{
    store({ hysteria2("e1.test") });
    const Answer first = call("check_nodes");
    ASSERT_TRUE(first.ok) << first;

    tunnel(true);
    const Answer refused = call("check_nodes");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message(), "Сначала отключите VPN, затем измените подписку или сервер.");
    const auto status = status_of(*this);
    EXPECT_EQ(status.at("running"), false);
    EXPECT_EQ(status.at("results"), first.value.at("results"));
    // The single record belongs to the first run.
    EXPECT_EQ(core_log().size(), 1u) << "no core was started for the refused run";
}

TEST_F(NodeRuns, WithoutSubscriptionTheRunFailsWithTheStoreMessage)
{
    const Answer answer = call("check_nodes");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.message(), "Сначала добавьте подписку");
    EXPECT_EQ(status_of(*this).at("running"), false);
    // The second attempt must fail with the same message; a flag left over from the first failure
    // would give "Проверка уже идёт" instead.
    EXPECT_EQ(call("check_nodes").message(), "Сначала добавьте подписку") << "BUSY was left set";
}

// The per-server limit, shortened: a probe that outlasts it is "no_response"
// and its core is released right away.
TEST_F(NodeRuns, ProbeOverItsTimeLimitIsNoResponse)
{
    {
        // check_one is called directly here, outside a run, so the test queues the entry itself.
        // The block ends the lock before check_one updates that entry.
        auto& results = node_checks::RESULTS();
        std::lock_guard lock(results.mutex);
        results.entries
            = { node_checks::NodeResult { "slow", node_checks::NodeState::Queued, std::nullopt, std::nullopt } };
    }
    // The flag is shared by the whole process. Clearing it leaves the time limit as the only thing
    // that can end this probe.
    node_checks::CANCEL().store(false);
    node_checks::RunLimits limits;
    limits.probe_limit = 800ms;
    const auto started = Clock::now();
    node_checks::check_one(app(), "slow", hysteria2("slow.silent.test"), limits);
    const auto took = Clock::now() - started;

    // The lower bound shows that the limit ended the probe and not an early failure; the upper one
    // shows that it did not wait much longer than the 800 ms.
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 2500ms);
    const auto status = node_checks::node_check_status();
    ASSERT_EQ(status.results.size(), 1u);
    EXPECT_EQ(status.results[0].state, node_checks::NodeState::NoResponse);
    EXPECT_FALSE(status.results[0].latency_ms);
    // A timeout counts as a finished check: it has a time but no latency.
    EXPECT_TRUE(status.results[0].checked_at);
    EXPECT_TRUE(node_checks::CORES().entries.empty());
    EXPECT_TRUE(eventually([&] { return !any_core_alive(); }, 1s));
}

} // namespace
} // namespace tests
