#pragma once

// Child processes, started the only way this program starts them: an explicit
// executable path and an argument vector. There is no shell and no PATH
// search, so no outside text can change which program runs or how its
// arguments are split. Descriptors other than the three standard streams are
// never inherited, signal dispositions are reset to their defaults and the
// signal mask is cleared in the child.
//
// Errors: every fallible call returns the operating system's own error text
// (for example "No such file or directory"), never a user message; callers
// wrap it in their own Russian prefix with base::fail_with.

#include "base/result.h"
#include "base/unique_fd.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace base {

enum class StdinMode {
    Null, // reads from /dev/null
    Pipe, // a pipe the parent writes with write_stdin and closes with close_stdin
    Inherit, // this process's own standard input
};

enum class OutputMode {
    Capture, // a pipe the parent reads (collect_output)
    Discard, // /dev/null
    Inherit, // this process's own stream
};

struct ProcessOptions {
    std::string executable; // absolute path; argv[0] is set to it
    std::vector<std::string> args; // argv[1..]
    std::optional<std::string> working_directory; // unchanged when absent
    StdinMode stdin_mode { StdinMode::Null };
    OutputMode stdout_mode { OutputMode::Capture };
    OutputMode stderr_mode { OutputMode::Capture };
    // Exactly these "NAME=value" entries when given; this process's own environment otherwise.
    std::optional<std::vector<std::string>> environment {};
    // Descriptors the child receives as 3, 4, … in this order; every other
    // descriptor above the standard streams is closed in the child.
    std::vector<int> passed_fds {};
};

// How a child ended: exactly one of the two is set.
struct ExitStatus {
    std::optional<int> code; // exited normally with this status
    std::optional<int> signal; // ended by this signal

    bool success() const { return code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct ProcessOutput {
    ExitStatus status;
    std::string standard_output; // empty unless captured
    std::string standard_error; // empty unless captured
};

// A started child process. Not copyable; movable.
//
// Thread safety: kill, terminate and try_wait may be called from other threads
// while one thread is blocked in wait; the exit status is collected exactly
// once, so a signal never reaches a recycled process id. The standard-stream
// methods (write_stdin, close_stdin, collect_output) belong to one thread.
//
// Destroying a Child neither kills nor waits for it: a program such as the
// administrator prompt is deliberately left running. A child that has already
// ended is reaped on destruction; one still running is reaped by the system
// only when this process ends.
class Child {
public:
    [[nodiscard]] static Result<Child> spawn(const ProcessOptions& options);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    pid_t pid() const;

    // Whether the standard-input pipe is (still) open.
    bool has_stdin() const { return m_stdin.valid(); }

    // Writes all of `data` to the standard-input pipe, blocking as needed. A
    // child that has closed its input gives "Broken pipe" (never SIGPIPE).
    [[nodiscard]] Result<void> write_stdin(std::string_view data);

    // Closes the standard-input pipe: the child sees the end of its input.
    void close_stdin();

    // Writes `input` to standard input (when it is a pipe) and closes it, reads
    // both captured streams to their end at the same time, so that neither
    // side can stall on a full pipe, then waits for the exit.
    [[nodiscard]] Result<ProcessOutput> collect_output(std::string_view input = {});

    // Blocks until the child has ended.
    [[nodiscard]] Result<ExitStatus> wait();

    // The exit status if the child has ended, nullopt while it runs.
    [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();

    // Sends SIGKILL / SIGTERM. A child that has already been waited for is
    // left alone and the call succeeds.
    [[nodiscard]] Result<void> kill();
    [[nodiscard]] Result<void> terminate();

private:
    struct Reaper;

    Child(std::unique_ptr<Reaper> reaper, UniqueFd in, UniqueFd out, UniqueFd err);
    [[nodiscard]] Result<void> send_signal(int signal);

    std::unique_ptr<Reaper> m_reaper;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
};

// Runs a program to completion: `input` becomes its standard input (then
// closed), standard output and standard error are captured.
[[nodiscard]] Result<ProcessOutput> run(
    std::string executable, std::vector<std::string> args, std::string_view input = {});

// Runs a program with standard input from /dev/null and both output streams
// discarded, for at most `limit`: one still running then is killed and waited
// for, and the answer is nullopt.
[[nodiscard]] Result<std::optional<ExitStatus>> run_bounded(
    std::string executable, std::vector<std::string> args, std::chrono::milliseconds limit);

} // namespace base
