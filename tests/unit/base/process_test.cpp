#include "base/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using base::Child;
using base::ExitStatus;
using base::OutputMode;
using base::ProcessOptions;
using base::StdinMode;

// An ExitStatus holds a code or a signal, with the other member empty. This and signalled() build
// the expected values.
ExitStatus exited(int code)
{
    return ExitStatus { code, std::nullopt };
}

ExitStatus signalled(int signal)
{
    return ExitStatus { std::nullopt, signal };
}

// Leaves the stream modes at their defaults, so callers override only what they test.
ProcessOptions shell(std::string script)
{
    ProcessOptions options;
    options.executable = "/bin/sh";
    options.args = { "-c", std::move(script) };
    return options;
}

TEST(Process, StandardInputReachesTheChildByteForByte)
{
    // Larger than any pipe buffer, so writing and reading must interleave.
    std::string input;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        input.push_back(char(i * 7 % 256));
    const auto output = base::run("/bin/cat", {}, input);
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->status, exited(0));
    EXPECT_EQ(output->standard_output.size(), input.size());
    EXPECT_TRUE(output->standard_output == input);
    EXPECT_EQ(output->standard_error, "");
}

TEST(Process, ReportsExitCodesAndSignals)
{
    struct Case {
        const char* script;
        ExitStatus status;
    };
    const Case cases[] = {
        { "exit 0", exited(0) },
        { "exit 7", exited(7) },
        { "exit 255", exited(255) },
        { "kill -TERM $$", signalled(SIGTERM) },
        { "kill -KILL $$", signalled(SIGKILL) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = Child::spawn(shell(c.script));
        ASSERT_THAT(child, HasValue());
        EXPECT_THAT(child->wait(), HasValueThat(c.status));
        EXPECT_EQ(c.status.success(), c.status == exited(0));
    }
}

TEST(Process, ReadsLargeOutputsOnBothStreamsWithoutStalling)
{
    // The child fills standard error first: a parent that read standard output
    // to its end before looking at standard error would wait forever.
    const auto output = base::run(
        "/bin/sh", { "-c", "head -c 2000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o" });
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->status, exited(0));
    EXPECT_EQ(output->standard_output, std::string(3000000, 'o'));
    EXPECT_EQ(output->standard_error, std::string(2000000, 'e'));
}

TEST(Process, NeverSearchesPathNorUsesAShell)
{
    // A bare name is a path relative to the working directory, not a program
    // looked up in PATH.
    EXPECT_THAT(base::run("sh", { "-c", "exit 0" }), HasError("No such file or directory"));
    EXPECT_THAT(base::run("/nonexistent/program", {}), HasError("No such file or directory"));
    EXPECT_THAT(base::run("", {}), HasError("Invalid argument"));

    // Arguments arrive as given, with no word splitting or expansion.
    const auto output = base::run("/bin/echo", { "a b", "$HOME", "*", "'q'" });
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, "a b $HOME * 'q'\n");
}

TEST(Process, RunsInTheGivenWorkingDirectory)
{
    const auto directory = std::filesystem::canonical(std::filesystem::temp_directory_path());
    ProcessOptions options;
    options.executable = "/bin/pwd";
    options.working_directory = directory.string();
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    const auto output = child->collect_output();
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, directory.string() + "\n");

    options.working_directory = "/nonexistent/directory";
    EXPECT_THAT(Child::spawn(options), HasError("No such file or directory"));
}

TEST(Process, AGivenEnvironmentIsTheWholeEnvironment)
{
    ProcessOptions options;
    options.executable = "/usr/bin/env";
    options.environment = std::vector<std::string> { "PATH=/usr/bin:/bin", "A=1 2" };
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    auto output = child->collect_output();
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, "PATH=/usr/bin:/bin\nA=1 2\n");

    options.environment = std::vector<std::string> {};
    child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    output = child->collect_output();
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, "");
}

TEST(Process, DiscardedAndNullStreams)
{
    ProcessOptions options = shell("echo out; echo err >&2; cat; echo after");
    options.stdout_mode = OutputMode::Discard;
    options.stdin_mode = StdinMode::Null;
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    EXPECT_FALSE(child->has_stdin());
    // Null input ends at once, so "cat" returns and the script finishes.
    const auto output = child->collect_output();
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, "");
    EXPECT_EQ(output->standard_error, "err\n");
    EXPECT_EQ(output->status, exited(0));
}

TEST(Process, InputPipeStaysOpenUntilTheCallerClosesIt)
{
    ProcessOptions options;
    options.executable = "/bin/cat";
    options.stdin_mode = StdinMode::Pipe;
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    ASSERT_TRUE(child->has_stdin());
    ASSERT_THAT(child->write_stdin("first line\n"), HasValue());
    ASSERT_THAT(child->write_stdin("second line\n"), HasValue());
    EXPECT_THAT(child->try_wait(), HasValueThat(std::optional<ExitStatus>()));
    child->close_stdin();
    EXPECT_FALSE(child->has_stdin());
    const auto output = child->collect_output();
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, "first line\nsecond line\n");
    EXPECT_EQ(output->status, exited(0));
}

TEST(Process, WritingToAChildThatStoppedReadingIsAnErrorNotASignal)
{
    ProcessOptions options;
    options.executable = "/bin/true";
    options.stdin_mode = StdinMode::Pipe;
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    ASSERT_THAT(child->wait(), HasValueThat(exited(0)));
    // Without protection this write would raise SIGPIPE and end the test run.
    EXPECT_THAT(child->write_stdin(std::string(100000, 'x')), HasError("Broken pipe"));

    // Feeding input the child never reads still yields its output and status.
    const auto output = base::run("/bin/sh", { "-c", "echo done" }, std::string(1 << 20, 'x'));
    ASSERT_THAT(output, HasValue());
    EXPECT_EQ(output->standard_output, "done\n");
    EXPECT_EQ(output->status, exited(0));
}

TEST(Process, KillTerminateAndTryWait)
{
    ProcessOptions options;
    options.executable = "/bin/sleep";
    options.args = { "30" };

    auto killed = Child::spawn(options);
    ASSERT_THAT(killed, HasValue());
    EXPECT_GT(killed->pid(), 0);
    EXPECT_THAT(killed->try_wait(), HasValueThat(std::optional<ExitStatus>()));
    // kill only sends the signal. The status is collected by the wait that follows and remembered,
    // so later calls of try_wait and wait return it again.
    ASSERT_THAT(killed->kill(), HasValue());
    EXPECT_THAT(killed->wait(), HasValueThat(signalled(SIGKILL)));
    EXPECT_THAT(killed->try_wait(), HasValueThat(std::optional(signalled(SIGKILL))));
    // Once collected, the process id may belong to someone else: no signal.
    EXPECT_THAT(killed->kill(), HasValue());
    EXPECT_THAT(killed->wait(), HasValueThat(signalled(SIGKILL)));

    // An ignored SIGTERM in this process must not stay ignored in the child.
    auto* const previous = ::signal(SIGTERM, SIG_IGN);
    // An ignored signal stays ignored across exec. Unless spawn resets it, sleep would ignore the
    // terminate call and exit with code 0 after 30 seconds.
    auto terminated = Child::spawn(options);
    ::signal(SIGTERM, previous);
    ASSERT_THAT(terminated, HasValue());
    ASSERT_THAT(terminated->terminate(), HasValue());
    EXPECT_THAT(terminated->wait(), HasValueThat(signalled(SIGTERM)));
}

TEST(Process, TryWaitSeesTheEndOfAShortChild)
{
    auto child = Child::spawn(shell("exit 3"));
    ASSERT_THAT(child, HasValue());
    std::optional<ExitStatus> status;
    // Polls for at most 1000 rounds of 10 ms, about 10 seconds of sleep. If the child has not
    // ended by then, status is still empty and the comparison below fails.
    for (int round = 0; round < 1000 && !status; ++round) {
        auto polled = child->try_wait();
        ASSERT_THAT(polled, HasValue());
        status = *polled;
        if (!status)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, exited(3));
    EXPECT_THAT(child->wait(), HasValueThat(exited(3)));
}

TEST(Process, KillFromAnotherThreadEndsABlockedWait)
{
    ProcessOptions options;
    options.executable = "/bin/sleep";
    options.args = { "30" };
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    base::Result<ExitStatus> waited = base::fail(base::ErrorKind::internal, "not waited");
    std::jthread waiter([&] { waited = child->wait(); });
    ASSERT_THAT(child->kill(), HasValue());
    waiter.join();
    EXPECT_THAT(waited, HasValueThat(signalled(SIGKILL)));
}

TEST(Process, ChildInheritsNoDescriptorsButTheStandardStreams)
{
    // A descriptor opened without close-on-exec, at a number no child would
    // open by itself.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(leaked, 100);
    ProcessOptions options;
    options.executable = "/bin/ls";
    options.args = { "/proc/self/fd" };
    options.stdin_mode = StdinMode::Pipe; // its other end must not leak either
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    const auto output = child->collect_output();
    ::close(leaked);
    ASSERT_THAT(output, HasValue());

    // ls itself holds one descriptor for the directory it lists, the lowest
    // free one: 3.
    std::istringstream listing(output->standard_output);
    std::vector<int> descriptors;
    for (int fd; listing >> fd;)
        descriptors.push_back(fd);
    EXPECT_EQ(descriptors, (std::vector<int> { 0, 1, 2, 3 })) << output->standard_output;
}

TEST(Process, PassedDescriptorsArriveAsThreeFourInOrderAndNothingElse)
{
    // Two pipes whose read ends are passed the other way round from how
    // they were opened: the second to 3, the first to 4. A low source
    // number must not be overwritten before it is passed on.
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    ASSERT_EQ(::write(first[1], "first", 5), 5);
    ASSERT_EQ(::write(second[1], "second", 6), 6);
    ::close(first[1]);
    ::close(second[1]);
    // A third, not passed, must stay behind.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ProcessOptions options = shell("cat <&3; echo; cat <&4; echo; ls /proc/self/fd");
    options.passed_fds = { second[0], first[0] };
    auto child = Child::spawn(options);
    ASSERT_THAT(child, HasValue());
    const auto output = child->collect_output();
    ::close(first[0]);
    ::close(second[0]);
    ::close(other);
    ASSERT_THAT(output, HasValue());

    std::istringstream lines(output->standard_output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "second");
    std::getline(lines, line);
    EXPECT_EQ(line, "first");
    // ls holds one more for the directory it lists, the lowest free one: 5.
    std::vector<int> descriptors;
    for (int fd; lines >> fd;)
        descriptors.push_back(fd);
    EXPECT_EQ(descriptors, (std::vector<int> { 0, 1, 2, 3, 4, 5 })) << output->standard_output;
}

TEST(Process, BoundedRunEndsAProgramThatOutlivesItsLimit)
{
    EXPECT_THAT(base::run_bounded("/bin/sh", { "-c", "exit 4" }, std::chrono::seconds(30)),
        HasValueThat(std::optional(exited(4))));
    EXPECT_THAT(base::run_bounded("/bin/sh", { "-c", "kill -TERM $$" }, std::chrono::seconds(30)),
        HasValueThat(std::optional(signalled(SIGTERM))));
    EXPECT_FALSE(base::run_bounded("/no/such/program", {}, std::chrono::seconds(30)).has_value());

    // The program writes its process id and sleeps: once the limit is past it
    // is gone, not left running.
    tests::TempDir folder;
    const auto pid_file = folder.path() / "pid";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THAT(base::run_bounded("/bin/sh", { "-c", "echo $$ >'" + pid_file.string() + "'; exec sleep 30" },
                    std::chrono::milliseconds(300)),
        HasValueThat(std::optional<ExitStatus>()));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(20));
    std::ifstream file(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(file >> pid);
    EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
}

} // namespace
