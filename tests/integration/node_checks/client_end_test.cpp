// However the client ends during a run, its supervisors and probe cores end
// with it: killed outright (its end of every supervisor's input pipe closes)
// or quitting (the exit hook releases every core).

#include "base/current_executable.h"
#include "base/process.h"
#include "node_checks/runs.h"
#include "node_world.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>

#include <csignal>

namespace tests {
namespace {

using ClientEnd = NodeWorld;

std::vector<nlohmann::json> silent_servers()
{
    return { hysteria2("k1.silent.test"), vless("k2.silent.test"), hysteria2("k3.silent.test") };
}

// The supervisors' cores: their running children.
std::vector<pid_t> cores_of(const std::vector<pid_t>& supervisors)
{
    std::vector<pid_t> cores;
    for (pid_t supervisor : supervisors)
        for (pid_t core : children_of(supervisor))
            cores.push_back(core);
    return cores;
}

bool none_alive(const std::vector<pid_t>& pids)
{
    return std::ranges::none_of(pids, alive);
}

// A run that waits long for its cores, so that a busy machine does not end
// the probes before the test ends the client.
node_checks::RunLimits patient()
{
    node_checks::RunLimits limits;
    limits.readiness.limit = 30s;
    limits.probe_limit = 60s;
    return limits;
}

// Run by KilledClientTakesEverythingWithIt in a copy of this program: the
// client that gets killed.
TEST_F(ClientEnd, DISABLED_ClientThatIsKilledDuringARun)
{
    store(silent_servers());
    (void)node_checks::check_nodes(app(), patient());
}

TEST_F(ClientEnd, KilledClientTakesEverythingWithIt)
{
    base::ProcessOptions options;
    options.executable = *base::current_executable();
    options.args
        = { "--gtest_also_run_disabled_tests", "--gtest_filter=ClientEnd.DISABLED_ClientThatIsKilledDuringARun" };
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto client = base::Child::spawn(options);
    ASSERT_TRUE(client.has_value()) << client.error();

    std::vector<pid_t> supervisors;
    std::vector<pid_t> cores;
    ASSERT_TRUE(eventually(
        [&] {
            supervisors = running_supervisors(client->pid());
            cores = cores_of(supervisors);
            return supervisors.size() == 3 && cores.size() == 3;
        },
        20s))
        << supervisors.size() << " supervisors, " << cores.size() << " cores";

    const auto killed = Clock::now();
    ASSERT_THAT(client->kill(), HasValue());
    (void)client->wait();
    EXPECT_TRUE(eventually([&] { return none_alive(supervisors) && none_alive(cores); }, 1s))
        << "still running a second after the client was killed";
    RecordProperty(
        "ended_after_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
}

TEST_F(ClientEnd, ShutdownDuringARunEndsEveryCoreAndTheRun)
{
    store(silent_servers());
    auto run = std::async(std::launch::async, [this] { return node_checks::check_nodes(app(), patient()); });
    std::vector<pid_t> supervisors;
    // The run's own readiness limit is 30 s (patient()); the stand-in cores
    // can take several seconds each to start on a loaded machine.
    ASSERT_TRUE(eventually(
        [&] {
            supervisors = running_supervisors();
            return supervisors.size() == 3 && core_log().size() == 3;
        },
        30s))
        << supervisors.size() << " supervisors, " << core_log().size() << " cores started";
    const std::vector<pid_t> cores = core_pids();

    const auto asked = Clock::now();
    node_checks::shutdown();
    EXPECT_TRUE(node_checks::CORES().entries.empty());
    EXPECT_TRUE(eventually([&] { return none_alive(supervisors) && none_alive(cores); }, 1s));
    ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - asked, 2s);
    const auto status = run.get();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_FALSE(status->running);
    for (const auto& result : status->results)
        EXPECT_EQ(result.state, node_checks::NodeState::Cancelled) << result.server_id;
}

} // namespace
} // namespace tests
