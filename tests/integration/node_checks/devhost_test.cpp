// Node checks in the real application, served by the dev host: the
// supervisor is the application's own executable.

#include "node_world.h"
#include "support/devhost_client.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

// Runs the application's executable as a separate process on the directories of the test's own
// installation, and sends it node check commands over HTTP. Subscriptions and tunnel states
// written by the test therefore reach the host through shared files, while its processes are
// observed from outside by pid.
class NodeChecksInTheApplication : public NodeWorld {
protected:
    void SetUp() override
    {
        // Has to come first: it builds the app whose settings are read next.
        NodeWorld::SetUp();
        const platform::Settings settings = app().settings();
        nlohmann::json profile = {
            { "resource_dir", settings.resource_dir->string() },
            { "data_dir", settings.data_dir->string() },
            { "local_data_dir", settings.local_data_dir->string() },
            { "ca_file", settings.ca_file->string() },
            { "connectivity_endpoints", settings.connectivity_endpoints },
            { "tools", { { "osascript", (std::filesystem::path(TOVALK_FIXTURES_DIR) / "osascript").string() } } },
        };
        m_host = std::make_unique<DevHost>(TOVALK_APP_BINARY, root(), profile);
        ASSERT_TRUE(m_host->started());
    }

    // Destroyed before the base class's temporary folder, which the host works in.
    std::unique_ptr<DevHost> m_host;
};

TEST_F(NodeChecksInTheApplication, CommandsAnswerThroughTheDevHost)
{
    store({ hysteria2("m1.test") });
    // With no run going on, cancelling still succeeds and answers null.
    const HttpAnswer idle = m_host->call("cancel_node_checks");
    EXPECT_EQ(idle.status, 200);
    EXPECT_EQ(idle.body, "null");

    const HttpAnswer run = m_host->call("check_nodes");
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.json().at("results").at(0).at("state"), "reachable") << run.body;
    const HttpAnswer status = m_host->call("node_check_status");
    EXPECT_EQ(status.status, 200);
    // The finished run's results stay available and match what the run itself answered.
    EXPECT_EQ(status.json(), run.json());

    tunnel(true);
    const HttpAnswer refused = m_host->call("check_nodes");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json(), "Сначала отключите VPN, затем измените подписку или сервер.");
}

// Quitting ends the run's supervisors (and their cores) through the exit hook.
TEST_F(NodeChecksInTheApplication, QuittingDuringARunEndsItsSupervisors)
{
    store({ hysteria2("q1.silent.test"), vless("q2.silent.test") });
    // The call blocks until the run ends, so it gets its own thread.
    auto run = std::async(std::launch::async, [this] { return m_host->call("check_nodes"); });
    std::vector<pid_t> supervisors;
    ASSERT_TRUE(eventually(
        [&] {
            // Collected before the stop, because the search goes by parent pid and an orphan gets
            // a new parent.
            supervisors = running_supervisors(m_host->pid());
            return supervisors.size() == 2;
        },
        10s));

    const auto asked = Clock::now();
    EXPECT_EQ(m_host->stop(), 0);
    EXPECT_LT(Clock::now() - asked, 3s);
    EXPECT_TRUE(eventually([&] { return std::ranges::none_of(supervisors, alive) && !any_core_alive(); }, 1s));
    // Only waits: the answer to a call cut off by quitting is not checked.
    run.wait();
}

} // namespace
} // namespace tests
