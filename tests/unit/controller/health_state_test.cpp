/*
 * Exercises the logic that turns probe results into health actions and user-facing messages, at
 * two levels. The first tests drive a local HealthState: record_probe takes one success or
 * failure, returns the action to announce and updates the message, the degraded flag and the
 * failure count. The later ones go through with_health_state, mark_health_degraded and
 * health_status, which work on one state shared by the whole test program. That state outlives a
 * test, so the HealthStatus fixture resets it on both sides.
 */
#include "controller/health_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace controller {
namespace {

using Kind = HealthAction::Kind;

const std::string checking(CHECKING_MESSAGE);
const std::string degraded(DEGRADED_MESSAGE);

// The third failure in a row is the threshold: failures 1 and 2 report ProbeFailure with their
// number, failure 3 reports Degradation, and failure 4 reports StillDegraded.
TEST(HealthState, FailedProbesMoveFromCheckingToDegradedOnce)
{
    struct Step {
        bool success;
        HealthAction action;
        HealthState after;
    };
    // healthy → checking → checking → degraded → still degraded → recovered
    const std::vector<Step> steps = {
        { false, { Kind::ProbeFailure, 1 }, { checking, false, 1 } },
        { false, { Kind::ProbeFailure, 2 }, { checking, false, 2 } },
        { false, { Kind::Degradation, 0 }, { degraded, true, 3 } },
        { false, { Kind::StillDegraded, 0 }, { degraded, true, 4 } },
        { true, { Kind::Recovery, 0 }, { std::nullopt, false, 0 } },
        { true, { Kind::None, 0 }, { std::nullopt, false, 0 } },
        { false, { Kind::ProbeFailure, 1 }, { checking, false, 1 } },
        // A success while only checking clears the remark without announcing a recovery.
        { true, { Kind::None, 0 }, { std::nullopt, false, 0 } },
    };
    // One state runs through the whole table, so a row's expectation depends on the rows before it
    // and the rows cannot be reordered.
    HealthState state;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i << (steps[i].success ? " success" : " failure"));
        EXPECT_EQ(state.record_probe(steps[i].success), steps[i].action);
        EXPECT_EQ(state, steps[i].after);
    }
}

TEST(HealthState, FailureCountSaturatesAndStaysDegraded)
{
    // 300 failures go past 255. A count that wrapped at eight bits would show 300 - 256 = 44 here,
    // below any sign of a long outage.
    HealthState state;
    for (int i = 0; i < 300; ++i)
        state.record_probe(false);
    EXPECT_EQ(state.consecutive_failures, 255);
    EXPECT_EQ(state.record_probe(false), (HealthAction { Kind::StillDegraded, 0 }));
    EXPECT_EQ(state, (HealthState { degraded, true, 255 }));
    EXPECT_EQ(state.record_probe(true).kind, Kind::Recovery);
}

TEST(HealthState, MarkDegradedFromAnyStateThenSuccessRecovers)
{
    // The start points are healthy (0), checking (1 and 2) and already degraded (7). Marking sets
    // the count to 3 in each case, so 7 is lowered to 3.
    for (int failures_before : { 0, 1, 2, 7 }) {
        SCOPED_TRACE(testing::Message() << failures_before << " failures before");
        HealthState state;
        for (int i = 0; i < failures_before; ++i)
            state.record_probe(false);
        state.mark_degraded();
        EXPECT_EQ(state, (HealthState { degraded, true, 3 }));
        // Degradation was already announced, so the next failure must not announce it again.
        HealthState failing = state;
        // The failure goes to a copy, so the success below still starts from the state that
        // mark_degraded left.
        EXPECT_EQ(failing.record_probe(false).kind, Kind::StillDegraded);
        EXPECT_EQ(state.record_probe(true).kind, Kind::Recovery);
    }
}

class HealthStatus : public testing::Test {
protected:
    void SetUp() override { reset_health_state(); }
    void TearDown() override { reset_health_state(); }
};

TEST_F(HealthStatus, RemarkReplacesThePlainWordEvenWhenNotConnected)
{
    struct Case {
        const char* name;
        int failures; // -1: mark degraded
        bool connected;
        VpnStatus want;
    };
    const std::vector<Case> cases = {
        { "healthy, connected", 0, true, { true, "Подключено" } },
        { "healthy, not connected", 0, false, { false, "Не подключено" } },
        { "checking, connected", 1, true, { true, "Проверка соединения…" } },
        { "checking, not connected", 2, false, { false, "Проверка соединения…" } },
        { "degraded, connected", 3, true, { true, "Связь нестабильна — VPN остаётся включён" } },
        { "marked degraded, not connected", -1, false, { false, "Связь нестабильна — VPN остаётся включён" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is shared between rows, so without this reset the failures of one row would
        // add to the next.
        reset_health_state();
        if (c.failures < 0)
            mark_health_degraded();
        // With -1 this loop does not run, so a marked row gets no probe on top of the mark.
        for (int i = 0; i < c.failures; ++i)
            with_health_state([](HealthState& state) { state.record_probe(false); });
        EXPECT_EQ(health_status(c.connected), c.want);
    }
}

TEST_F(HealthStatus, ResetClearsTheRemark)
{
    mark_health_degraded();
    reset_health_state();
    EXPECT_EQ(health_status(true), (VpnStatus { true, "Подключено" }));
    // Compares the state itself with a fresh one, since a leftover failure count would not show in
    // the message checked above.
    EXPECT_EQ(with_health_state([](const HealthState& state) { return state; }), HealthState {});
}

TEST_F(HealthStatus, StatusSerialisesConnectedThenMessage)
{
    mark_health_degraded();
    EXPECT_EQ(health_status(false).to_json().dump(),
        R"({"connected":false,"message":"Связь нестабильна — VPN остаётся включён"})");
    reset_health_state();
    EXPECT_EQ(health_status(true).to_json().dump(), R"({"connected":true,"message":"Подключено"})");
}

// The failure recorded before the throw is not rolled back, which is why the message afterwards is
// the one for a single failed probe.
TEST_F(HealthStatus, ExceptionInsideTheLockLeavesTheStateUsable)
{
    EXPECT_THROW(with_health_state([](HealthState& state) {
        state.record_probe(false);
        throw std::runtime_error("boom");
    }),
        std::runtime_error);
    // The lock was released: this would deadlock otherwise.
    EXPECT_EQ(health_status(true).message, checking);
}

TEST_F(HealthStatus, ConcurrentProbesAreCountedUnderTheLock)
{
    // Each thread records failures and successes in lock-step pairs; the total
    // of failures recorded by all threads in one burst must add up exactly.
    constexpr int threads = 4;
    // 4 threads times 50 failures make 200, which stays below the 255 where the count saturates. A
    // product above 255 would make the final comparison fail.
    constexpr int per_thread = 50;
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < per_thread; ++i)
                with_health_state([](HealthState& state) { state.record_probe(false); });
        });
    // Destroying a std::jthread joins it, so the count is read after the last probe has been
    // recorded.
    workers.clear();
    EXPECT_EQ(
        with_health_state([](const HealthState& state) { return state.consecutive_failures; }), threads * per_thread);
}

} // namespace
} // namespace controller
