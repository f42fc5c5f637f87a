// The hand-over of links from a second process to the running instance,
// with real processes.

#include "support/devhost_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using nlohmann::json;

struct Finished {
    int exit_code = -1;
    std::string output;
};

// Runs the fixture with `args` to its end (at most ten seconds).
Finished run_fixture(const std::vector<std::string>& args)
{
    std::vector<std::string> all = { TOVALK_FIXTURE_APP };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return {};
    }
    Finished finished;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            return finished;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        finished.output.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

// The run events of the instance once `count` of them arrived (or after five seconds).
json run_events(const tests::DevHost& host, std::size_t count)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    json events;
    do {
        events = host.call("run_events").json();
        if (events.is_array() && events.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return events;
}

TEST(SingleInstance, SecondProcessHandsItsLinksToTheRunningInstance)
{
    tests::TempDir dir;
    tests::DevHost first(TOVALK_FIXTURE_APP, dir.path());
    ASSERT_TRUE(first.started());
    auto profile = (dir.path() / "dev-profile.json").string();

    auto second = run_fixture({ "--dev-host", "--dev-profile", profile, "tovalkvpn://import?a=1", "tovalkvpn://b" });
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "") << "the second process started serving instead of handing over";

    auto third = run_fixture({ "--dev-host", "--dev-profile", profile, "tovalkvpn://c" });
    EXPECT_EQ(third.exit_code, 0);

    EXPECT_EQ(run_events(first, 3), json::parse(R"([["ready"], ["open-urls", "tovalkvpn://import?a=1", "tovalkvpn://b"],
                              ["open-urls", "tovalkvpn://c"]])"));
}

TEST(SingleInstance, InstancesOfDifferentFoldersDoNotMeet)
{
    tests::TempDir dir;
    tests::TempDir other;
    tests::DevHost first(TOVALK_FIXTURE_APP, dir.path());
    tests::DevHost second(TOVALK_FIXTURE_APP, other.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(first.call("run_events").json(), json::parse(R"([["ready"]])"));
    EXPECT_EQ(second.call("run_events").json(), json::parse(R"([["ready"]])"));
}

TEST(SingleInstance, ALaterInstanceTakesOverAfterTheFirstEnded)
{
    tests::TempDir dir;
    {
        tests::DevHost first(TOVALK_FIXTURE_APP, dir.path());
        ASSERT_TRUE(first.started());
    }
    tests::DevHost again(TOVALK_FIXTURE_APP, dir.path());
    ASSERT_TRUE(again.started());
    auto handed = run_fixture(
        { "--dev-host", "--dev-profile", (dir.path() / "dev-profile.json").string(), "tovalkvpn://later" });
    EXPECT_EQ(handed.exit_code, 0);
    EXPECT_EQ(run_events(again, 2), json::parse(R"([["ready"], ["open-urls", "tovalkvpn://later"]])"));
}

} // namespace
