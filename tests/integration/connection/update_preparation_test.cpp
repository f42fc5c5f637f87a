// Taking the VPN down before an update, with the stand-in controller, prompt,
// ifconfig and netstat.

#include "connection/journal.h"
#include "connection/start_stop.h"
#include "controller/health_state.h"
#include "controller/run_privileged.h"
#include "integration/controller/controller_world.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace connection {
namespace {

using std::chrono::steady_clock;

class UpdatePreparation : public tests::ControllerWorld {
public:
    // The routing word is written after the start and decides which interface the preparation
    // watches.
    void connect(const std::string& routing_word)
    {
        ASSERT_THAT(controller::run_privileged(app(), "start"), HasValue());
        write_file(working_dir() / "macos-routing-mode", routing_word + "\n");
    }

    // Event names only, without details. A journal that was never written cannot be opened and
    // gives an empty list.
    std::vector<std::string> journal_events() const
    {
        std::vector<std::string> events;
        std::ifstream file(working_dir() / JOURNAL_FILE);
        for (std::string line; std::getline(file, line);)
            events.push_back(nlohmann::json::parse(line).at("event").get<std::string>());
        return events;
    }

    // The interface name of each ifconfig call, in call order. The log is shared with netstat,
    // whose calls are skipped.
    std::vector<std::string> ifconfig_arguments() const
    {
        std::vector<std::string> arguments;
        for (const auto& call : net_log())
            if (call.at("program") == "ifconfig")
                arguments.push_back(call.at("args").at(0).get<std::string>());
        return arguments;
    }
};

TEST_F(UpdatePreparation, OffWithNothingLeftSucceedsInOnePassWithoutACommand)
{
    auto began = steady_clock::now();
    EXPECT_THAT(prepare_update(app()), HasValueThat(testing::Eq(Teardown::NothingRunning)));
    // Far below the six seconds that an unconfirmed teardown takes, so the preparation cannot have
    // waited for its deadline.
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(2));

    // Asked before and once more after the single pass; no prompt, no command,
    // no interface to watch.
    EXPECT_EQ(log_of("status").size(), 2u);
    EXPECT_TRUE(log_of("serve").empty());
    EXPECT_TRUE(log_of("command").empty());
    EXPECT_TRUE(net_log().empty());
    EXPECT_TRUE(journal_events().empty());
}

TEST_F(UpdatePreparation, ConnectedSessionIsStoppedAndItsInterfaceWatchedUntilGone)
{
    struct Case {
        std::string word;
        std::string interface;
    };
    // Only the plain "system" word leads to utun20; "system-singbox" is watched on utun9 like the
    // split modes.
    const std::vector<Case> cases = {
        { "system", "utun20" },
        { "system-singbox", "utun9" },
        { "selected", "utun9" },
        { "bypass-xhttp", "utun9" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The framework calls TearDown() only after the whole test, so it is called by hand
        // between cases. The folder and the network log go too, because the counts below are per
        // case.
        TearDown();
        std::filesystem::remove_all(working_dir());
        std::filesystem::remove(net_tools_dir() / "fake-net.log");
        connect(c.word);
        // The interface outlives the session for two passes.
        net_scenario({ { "interfaces", { { c.interface, { { "until_call", 2 } } } } } });
        // Without this the last check of the case would prove little: the message has to change
        // back from degraded once the session is stopped.
        controller::mark_health_degraded();

        EXPECT_THAT(prepare_update(app()), HasValueThat(testing::Eq(Teardown::SessionStopped)));

        auto commands = log_of("command");
        // The first command is the start from connect(), the second is the stop sent by the
        // preparation.
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_THAT(commands[1]["command"].get<std::string>(), testing::EndsWith(" stop\n"));
        EXPECT_EQ(ifconfig_arguments(), std::vector<std::string>(3, c.interface));
        EXPECT_EQ(journal_events(), std::vector<std::string> { "stopped" });
        EXPECT_EQ(controller::health_status(false).message, "Не подключено");
    }
}

TEST_F(UpdatePreparation, RoutesThatStillNameTheInterfaceKeepItWatched)
{
    connect("system");
    // ifconfig no longer knows it, but netstat fails: not confirmed gone.
    net_scenario({ { "interfaces", { { "utun20", false } } }, { "netstat", { { "exit", 1 } } } });
    auto began = steady_clock::now();
    EXPECT_THAT(prepare_update(app()), HasError(std::string(UPDATE_NOT_CONFIRMED_MESSAGE)));
    EXPECT_GE(steady_clock::now() - began, std::chrono::seconds(6));
}

TEST_F(UpdatePreparation, LeftoverStateFileFailsAfterTheDeadline)
{
    // No session is running, yet a leftover state file is enough to withhold the confirmation. The
    // preparation waits for it to go and sends no command to remove it.
    write_file(working_dir() / "windows-vpn.pid", "4242\n");
    auto began = steady_clock::now();
    EXPECT_THAT(prepare_update(app()), HasError(std::string(UPDATE_NOT_CONFIRMED_MESSAGE)));
    auto took = steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::seconds(6));
    // The upper bound shows that the waiting ends soon after the deadline.
    EXPECT_LT(took, std::chrono::seconds(9));
    EXPECT_TRUE(log_of("command").empty());
}

TEST_F(UpdatePreparation, EveryFailureGivesTheOneMessage)
{
    struct Case {
        const char* name;
        // Run after the cleanup of the previous case, so each arrangement starts from an empty
        // working directory.
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        { "status fails", [&] { scenario({ { "status", { { "exit", 1 }, { "stderr", "сломано" } } } }); } },
        { "routing-mode file missing",
            [&] {
                connect("system");
                std::filesystem::remove(working_dir() / "macos-routing-mode");
            } },
        { "controller refuses to stop",
            [&] {
                connect("selected");
                // Set only after connect(), so the start still succeeds and the refusal meets the
                // stop alone.
                scenario({ { "responses", { { "stop", "error\nнельзя\n" } } } });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::remove_all(working_dir());
        c.arrange();
        EXPECT_THAT(prepare_update(app()), HasError(std::string(UPDATE_NOT_CONFIRMED_MESSAGE)));
    }
}

// A Linux profile keeps the stored subscription and the controller's files in
// different folders; the preparation must look where the controller works.
class UpdatePreparationApartFolders : public UpdatePreparation {
public:
    // Moves only the data folder; working_dir() stays where the controller keeps its files.
    void adjust_settings(platform::Settings& settings) const override { settings.data_dir = m_data_dir.path(); }

private:
    tests::TempDir m_data_dir;
};

TEST_F(UpdatePreparationApartFolders, ConnectedSessionIsStoppedInTheControllersFolder)
{
    connect("system");
    EXPECT_THAT(prepare_update(app()), HasValue());
    auto commands = log_of("command");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_THAT(commands[1]["command"].get<std::string>(), testing::EndsWith(" stop\n"));
    // utun20 shows that the routing word was found in the controller's folder. No interface is
    // simulated here, so the first look already finds it gone and there is a single call.
    EXPECT_EQ(ifconfig_arguments(), std::vector<std::string> { "utun20" });
}

} // namespace
} // namespace connection
