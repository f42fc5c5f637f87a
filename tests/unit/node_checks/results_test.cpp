// The results the page polls: their JSON and how states change them.

#include "node_checks/runs.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using node_checks::NodeResult;
using node_checks::NodeState;
using node_checks::RESULTS;
using node_checks::update;

// Replaces the shared results with one Queued entry per id, in the given order and without latency
// or time. It takes the lock itself, so a caller must not already hold results.mutex.
void start_results(std::vector<std::string> ids)
{
    auto& results = RESULTS();
    std::lock_guard lock(results.mutex);
    results.entries.clear();
    for (auto& id : ids)
        results.entries.push_back(NodeResult { std::move(id), NodeState::Queued, std::nullopt, std::nullopt });
}

// Reads through the public status and returns a copy, so later updates do not alter a value a test
// has kept. An index past the end throws.
NodeResult entry(std::size_t index)
{
    return node_checks::node_check_status().results.at(index);
}

// Wall-clock milliseconds since the epoch, the same unit and clock as checked_at, so the two can
// be compared directly.
std::uint64_t epoch_ms()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The ids are listed as 2, 1, 3 so that sorting them would show. Absent values are written as null
// instead of leaving the key out.
TEST(NodeResults, StatusJsonKeepsTheRecordOrder)
{
    node_checks::CheckStatus status { true,
        { NodeResult { "server-2", NodeState::Reachable, 17, 1765791234567 },
            NodeResult { "server-1", NodeState::NoResponse, std::nullopt, 1765791234999 },
            NodeResult { "server-3", NodeState::Checking, std::nullopt, std::nullopt } } };
    EXPECT_EQ(status.to_json().dump(),
        R"({"running":true,"results":[)"
        R"({"serverId":"server-2","state":"reachable","latencyMs":17,"checkedAt":1765791234567},)"
        R"({"serverId":"server-1","state":"no_response","latencyMs":null,"checkedAt":1765791234999},)"
        R"({"serverId":"server-3","state":"checking","latencyMs":null,"checkedAt":null}]})");
    EXPECT_EQ(node_checks::CheckStatus {}.to_json().dump(), R"({"running":false,"results":[]})");
}

TEST(NodeResults, FinalStatesStampTheTimeAndOnlyReachableKeepsALatency)
{
    struct Case {
        NodeState state;
        std::optional<std::uint64_t> latency;
        bool stamps;
        std::optional<std::uint64_t> kept_latency;
    };
    // Reachable, NoResponse and Error stamp the time. A latency of 42 passed with NoResponse or
    // Cancelled is dropped, and the old value of 99 must not survive in any row.
    const std::vector<Case> cases = {
        { NodeState::Checking, 5, false, std::nullopt },
        { NodeState::Reachable, 42, true, 42 },
        { NodeState::NoResponse, 42, true, std::nullopt },
        { NodeState::Error, std::nullopt, true, std::nullopt },
        { NodeState::Cancelled, 42, false, std::nullopt },
        { NodeState::Queued, std::nullopt, false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(node_checks::node_state_name(c.state)));
        start_results({ "a", "b" });
        {
            auto& results = RESULTS();
            // The lock ends with this block, before update and entry are called.
            std::lock_guard lock(results.mutex);
            results.entries[0].checked_at = 1; // an earlier stamp
            results.entries[0].latency_ms = 99;
        }
        // Taken before the update, while the upper bound is read after it, so the stamp must fall
        // between the two even when the clock ticks in the middle.
        const auto before = epoch_ms();
        update("a", c.state, c.latency);
        const NodeResult a = entry(0);
        EXPECT_EQ(a.state, c.state);
        EXPECT_EQ(a.latency_ms, c.kept_latency);
        if (c.stamps) {
            ASSERT_TRUE(a.checked_at);
            EXPECT_GE(*a.checked_at, before);
            EXPECT_LE(*a.checked_at, epoch_ms());
        } else {
            EXPECT_EQ(a.checked_at, 1u) << "a state without a stamp keeps the previous one";
        }
        EXPECT_EQ(entry(1).state, NodeState::Queued) << "only the named entry changes";
    }
}

// Ids are not required to be unique. With "a" listed twice, an update reaches entry 0 and leaves
// entry 1 Queued.
TEST(NodeResults, UnknownIdChangesNothingAndTheFirstOfTwiceListedIdsChanges)
{
    start_results({ "a", "a" });
    update("zzz", NodeState::Reachable, 3);
    EXPECT_EQ(entry(0).state, NodeState::Queued);
    update("a", NodeState::Error);
    EXPECT_EQ(entry(0).state, NodeState::Error);
    EXPECT_EQ(entry(1).state, NodeState::Queued);
}

TEST(NodeResults, EndingARunCancelsWhatDidNotFinishAndClearsBusy)
{
    start_results({ "a", "b", "c", "d" });
    // Set by hand, as the guard is built here without a real run. The guard's part is to clear the
    // flag when it is destroyed.
    node_checks::BUSY().store(true);
    {
        // The guard's destructor does the work under test, so the block must close before the
        // final status is read. Of the four entries, "b" (Checking) and "d" (Queued) become
        // Cancelled, while "a" and "c" keep their results.
        node_checks::RunGuard run;
        update("a", NodeState::Reachable, 12);
        update("b", NodeState::Checking);
        update("c", NodeState::Error);
        EXPECT_TRUE(node_checks::node_check_status().running);
    }
    const auto status = node_checks::node_check_status();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.results[0].state, NodeState::Reachable);
    EXPECT_EQ(status.results[0].latency_ms, 12u);
    EXPECT_EQ(status.results[1].state, NodeState::Cancelled);
    EXPECT_EQ(status.results[2].state, NodeState::Error);
    EXPECT_EQ(status.results[3].state, NodeState::Cancelled);
    EXPECT_FALSE(status.results[3].checked_at);
}

TEST(NodeResults, CancelSetsTheFlagWithoutARun)
{
    // The flag is shared between tests, so it is cleared first: a true afterwards can then come
    // only from the call.
    node_checks::CANCEL().store(false);
    node_checks::cancel_node_checks();
    EXPECT_TRUE(node_checks::CANCEL().load());
    EXPECT_FALSE(node_checks::BUSY().load());
}

} // namespace
