// The supervisor mode, started the way a probe starts it: this very program
// with "--tovalk-node-probe KIND CORE" and the document on its input.

#include "base/current_executable.h"
#include "base/process.h"
#include "node_checks/supervisor.h"
#include "node_world.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

using Supervisor = NodeWorld;

// Runs this test binary again as the child. A failed spawn throws, which fails the test with the
// spawn message instead of going on with an empty result. Output is discarded, so the tests judge
// by the child's end, the core log and the core's process.
base::Child start_supervisor(const std::vector<std::string>& args)
{
    base::ProcessOptions options;
    options.executable = *base::current_executable();
    options.args = args;
    // The tests send the document through this pipe, and closing it is itself a signal that they
    // check.
    options.stdin_mode = base::StdinMode::Pipe;
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto child = base::Child::spawn(options);
    if (!child)
        throw std::runtime_error(child.error().message);
    return std::move(*child);
}

// Waits for the child's end for at most `limit`; true when it ended.
bool ends_within(base::Child& child, std::chrono::milliseconds limit)
{
    return eventually(
        [&] {
            // Two layers: the outer value says the query worked, the inner one that an exit state
            // is there. A failed query counts as still running.
            auto state = child.try_wait();
            return state && state->has_value();
        },
        limit);
}

// Gives a document in the sing-box form. The final line feed is part of the contract, since the
// supervisor acts on a whole line.
std::string document_line(std::uint16_t port, const std::string& server)
{
    nlohmann::json document = { { "inbounds",
                                    { { { "listen", "127.0.0.1" }, { "listen_port", port },
                                        { "users", { { { "username", "tovalk" }, { "password", "p" } } } } } } },
        { "outbounds", { { { "type", "hysteria2" }, { "server", server } } } } };
    return document.dump() + "\n";
}

TEST_F(Supervisor, MalformedStartsEndAtOnceWithoutACore)
{
    const std::string xray = (macos_dir() / "xray").string();
    const std::string sing_box = (macos_dir() / "sing-box").string();
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        { "a kind it does not know", { "--tovalk-node-probe", "v2ray", xray } },
        { "a core named after the other kind", { "--tovalk-node-probe", "xray", sing_box } },
        { "a missing core", { "--tovalk-node-probe", "sing-box", (root() / "nothing" / "sing-box").string() } },
        { "a folder as the core", { "--tovalk-node-probe", "sing-box", (root() / "sing-box").string() } },
        { "too few arguments", { "--tovalk-node-probe", "xray" } },
        { "too many arguments", { "--tovalk-node-probe", "xray", xray, "extra" } },
    };
    // The folder case needs a real directory with the right name, so that being a folder is the
    // only thing wrong with it.
    std::filesystem::create_directories(root() / "sing-box");
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        base::Child supervisor = start_supervisor(args);
        // Given a document or not, it starts nothing; it may be gone already.
        (void)supervisor.write_stdin(document_line(1, "x.test"));
        EXPECT_TRUE(ends_within(supervisor, 1s));
    }
    // Gives a core started by mistake time to log itself; an empty log read at once would prove
    // little.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(core_log().empty());
}

TEST_F(Supervisor, WithoutALineWithinTwoSecondsNoCoreStarts)
{
    base::Child supervisor
        = start_supervisor({ "--tovalk-node-probe", "sing-box", (macos_dir() / "sing-box").string() });
    // The input stays open and no line feed comes, so only the supervisor's own time limit can end
    // it.
    ASSERT_TRUE(supervisor.write_stdin("{\"no line feed\":").has_value());
    const auto started = Clock::now();
    ASSERT_TRUE(ends_within(supervisor, 4s));
    const auto took = Clock::now() - started;
    // The lower bound shows that it waited for the rest of the line. The clock starts after the
    // write, so 1500 ms leaves room below two seconds.
    EXPECT_GT(took, 1500ms);
    EXPECT_LT(took, 3s);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(core_log().empty());
}

TEST_F(Supervisor, InputEndingBeforeTheLineStartsNothing)
{
    base::Child supervisor = start_supervisor({ "--tovalk-node-probe", "xray", (macos_dir() / "xray").string() });
    // The text is complete JSON but has no line feed, so the end of input must not pass for the
    // end of the line.
    ASSERT_TRUE(supervisor.write_stdin("{}").has_value());
    supervisor.close_stdin();
    // One second is less than the two-second wait for a line, so the closed input must be what
    // ended it.
    EXPECT_TRUE(ends_within(supervisor, 1s));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(core_log().empty());
}

TEST_F(Supervisor, ClosingTheInputEndsTheCore)
{
    base::Child supervisor
        = start_supervisor({ "--tovalk-node-probe", "sing-box", (macos_dir() / "sing-box").string() });
    ASSERT_TRUE(supervisor.write_stdin(document_line(1, "a.test")).has_value());
    // The log entry must be there before front() is called on the pids.
    ASSERT_TRUE(eventually([&] { return core_log().size() == 1; }));
    const pid_t core = core_pids().front();
    // Shows that the core keeps running while the input is open; otherwise its later end would
    // prove nothing.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(alive(core));

    const auto closed = Clock::now();
    supervisor.close_stdin();
    ASSERT_TRUE(ends_within(supervisor, 1s));
    EXPECT_TRUE(eventually([&] { return !alive(core); }, 1s));
    // Covers the end of both processes. The one-second waits above only bound a failing run.
    EXPECT_LT(Clock::now() - closed, 300ms);
}

TEST_F(Supervisor, CoreThatExitsEndsTheSupervisor)
{
    base::Child supervisor
        = start_supervisor({ "--tovalk-node-probe", "sing-box", (macos_dir() / "sing-box").string() });
    // The input stays open and two seconds is far below the twelve-second limit, so the core's own
    // exit must end the supervisor.
    ASSERT_TRUE(supervisor.write_stdin(document_line(1, "a.exit.test")).has_value());
    EXPECT_TRUE(ends_within(supervisor, 2s));
    // One entry means that the core did start and was not started again.
    EXPECT_EQ(core_log().size(), 1u);
}

TEST_F(Supervisor, CoreIsKilledAfterAboutTwelveSeconds)
{
    base::Child supervisor = start_supervisor({ "--tovalk-node-probe", "xray", (macos_dir() / "xray").string() });
    nlohmann::json document = {
        { "inbounds",
            { { { "port", 1 }, { "settings", { { "accounts", { { { "user", "tovalk" }, { "pass", "p" } } } } } } } } },
        { "outbounds", { { { "settings", { { "address", "a.test" } } } } } }
    };
    // Taken before the write, so the measured life includes the core's start.
    const auto written = Clock::now();
    ASSERT_TRUE(supervisor.write_stdin(document.dump() + "\n").has_value());
    ASSERT_TRUE(eventually([&] { return core_log().size() == 1; }));
    const pid_t core = core_pids().front();

    ASSERT_TRUE(ends_within(supervisor, 15s)) << "the input stays open: only the time limit ends it";
    const auto lived = Clock::now() - written;
    EXPECT_GT(lived, 11500ms);
    EXPECT_LT(lived, 13s);
    EXPECT_TRUE(eventually([&] { return !alive(core); }, 1s));
}

} // namespace
} // namespace tests
