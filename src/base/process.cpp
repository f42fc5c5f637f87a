#include "base/process.h"

#include "base/system_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace base {

namespace {

// Descriptors 0-2 of the child are filled by duplicating our pipe ends onto
// them in order; a pipe end that itself sits at 0-2 (because this process
// closed one of its standard streams) would be overwritten by an earlier
// duplication. Moving every end to 3 or above rules that out.
Result<UniqueFd> above_standard_streams(UniqueFd fd)
{
    if (fd.get() > 2)
        return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return fail_errno(errno);
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close on exec, so no other child started at the same time by
// another thread can inherit them. That matters for the input pipe: a child
// must see the end of its input as soon as we close our end.
Result<Pipe> make_pipe()
{
    int fds[2];
#if defined(__APPLE__)
    if (::pipe(fds) != 0)
        return fail_errno(errno);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail_errno(errno);
#endif
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    read_end = TRY(above_standard_streams(std::move(read_end)));
    write_end = TRY(above_standard_streams(std::move(write_end)));
    return Pipe { std::move(read_end), std::move(write_end) };
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// this whole program. While one of these lives, the signal is blocked on the
// current thread and a SIGPIPE raised meanwhile is consumed, so the write
// fails with EPIPE instead.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &m_previous);
    }
    ~SigpipeGuard()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
#if defined(__APPLE__)
            int consumed = 0;
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            sigwait(&pipe_only, &consumed);
#else
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec no_wait {};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) { }
#endif
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_previous {};
    bool m_was_pending { false };
};

ExitStatus decode_wait_status(int status)
{
    if (WIFSIGNALED(status))
        return ExitStatus { std::nullopt, WTERMSIG(status) };
    return ExitStatus { WEXITSTATUS(status), std::nullopt };
}

// Keeps the first non-zero error of a series of posix_spawn set-up calls, so
// that they can be made in a row and checked once.
struct FirstError {
    int code { 0 };
    void note(int error)
    {
        if (code == 0)
            code = error;
    }
};

class SpawnActions {
public:
    SpawnActions()
    {
        m_error.note(posix_spawn_file_actions_init(&m_actions));
        m_initialised = m_error.code == 0;
    }
    ~SpawnActions()
    {
        if (m_initialised)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void dup2(int fd, int target) { m_error.note(posix_spawn_file_actions_adddup2(&m_actions, fd, target)); }
    void open_null(int target, int flags)
    {
        m_error.note(posix_spawn_file_actions_addopen(&m_actions, target, "/dev/null", flags, 0));
    }
    void chdir(const std::string& directory)
    {
        m_error.note(posix_spawn_file_actions_addchdir_np(&m_actions, directory.c_str()));
    }
    void close_from(int lowest)
    {
#if defined(__APPLE__)
        // macOS closes every descriptor not named in an action through
        // POSIX_SPAWN_CLOEXEC_DEFAULT instead (see SpawnAttributes).
        (void)lowest;
#else
        m_error.note(posix_spawn_file_actions_addclosefrom_np(&m_actions, lowest));
#endif
    }

    int error() const { return m_error.code; }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    FirstError m_error;
    bool m_initialised { false };
};

class SpawnAttributes {
public:
    SpawnAttributes()
    {
        m_error.note(posix_spawnattr_init(&m_attributes));
        m_initialised = m_error.code == 0;
        if (!m_initialised)
            return;
        // Ignored signals stay ignored across exec, and a blocked mask is
        // inherited; the child must start as if from a clean shell.
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        m_error.note(posix_spawnattr_setsigdefault(&m_attributes, &all));
        m_error.note(posix_spawnattr_setsigmask(&m_attributes, &none));
        m_error.note(posix_spawnattr_setflags(&m_attributes, flags));
    }
    ~SpawnAttributes()
    {
        if (m_initialised)
            posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int error() const { return m_error.code; }
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
    FirstError m_error;
    bool m_initialised { false };
};

// Reads what is available on `fd` into `sink`; false once the stream has
// ended (or failed), when the caller stops watching it.
bool drain_once(UniqueFd& fd, std::string& sink)
{
    std::array<char, 65536> buffer;
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count > 0) {
        sink.append(buffer.data(), size_t(count));
        return true;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    fd.reset();
    return false;
}

} // namespace

struct Child::Reaper {
    pid_t pid;
    std::mutex mutex;
    std::optional<ExitStatus> status; // guarded by mutex; set once the pid has been reaped
};

Child::Child(std::unique_ptr<Reaper> reaper, UniqueFd in, UniqueFd out, UniqueFd err)
    : m_reaper(std::move(reaper))
    , m_stdin(std::move(in))
    , m_stdout(std::move(out))
    , m_stderr(std::move(err))
{
}

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child()
{
    // A destructor has no one to report to; the wait only reaps a child that
    // has already ended.
    if (m_reaper)
        (void)try_wait();
}

Result<Child> Child::spawn(const ProcessOptions& options)
{
    if (options.executable.empty())
        return fail_errno(EINVAL);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (actions.error() != 0)
        return fail_errno(actions.error());
    if (attributes.error() != 0)
        return fail_errno(attributes.error());

    // The child's ends are duplicated onto 0-2; the parent keeps the others.
    UniqueFd child_in, child_out, child_err;
    UniqueFd parent_in, parent_out, parent_err;

    switch (options.stdin_mode) {
    case StdinMode::Null:
        actions.open_null(STDIN_FILENO, O_RDONLY);
        break;
    case StdinMode::Pipe: {
        auto pipe = TRY(make_pipe());
        child_in = std::move(pipe.read);
        parent_in = std::move(pipe.write);
        actions.dup2(child_in.get(), STDIN_FILENO);
        break;
    }
    case StdinMode::Inherit:
        break;
    }

    auto plan_output = [&](OutputMode mode, int target, UniqueFd& child_end, UniqueFd& parent_end) -> Result<void> {
        switch (mode) {
        case OutputMode::Capture: {
            auto pipe = TRY(make_pipe());
            child_end = std::move(pipe.write);
            parent_end = std::move(pipe.read);
            actions.dup2(child_end.get(), target);
            break;
        }
        case OutputMode::Discard:
            actions.open_null(target, O_WRONLY);
            break;
        case OutputMode::Inherit:
            break;
        }
        return {};
    };
    TRY(plan_output(options.stdout_mode, STDOUT_FILENO, child_out, parent_out));
    TRY(plan_output(options.stderr_mode, STDERR_FILENO, child_err, parent_err));

    // Copies above every target first, so that no duplication onto 3, 4, …
    // overwrites a descriptor still to be passed; they close on exec.
    std::vector<UniqueFd> passed;
    const int first_free = 3 + static_cast<int>(options.passed_fds.size());
    for (int fd : options.passed_fds) {
        UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, first_free));
        if (!copy)
            return fail_errno(errno);
        passed.push_back(std::move(copy));
    }
    for (std::size_t i = 0; i < passed.size(); ++i)
        actions.dup2(passed[i].get(), 3 + static_cast<int>(i));

    if (options.working_directory)
        actions.chdir(*options.working_directory);
    actions.close_from(first_free);
    if (actions.error() != 0)
        return fail_errno(actions.error());

    std::vector<char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& arg : options.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        envp.reserve(options.environment->size() + 1);
        for (const auto& entry : *options.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    // posix_spawn, unlike posix_spawnp, never searches PATH: a name without a
    // slash is taken relative to the working directory, like any path.
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, options.executable.c_str(), actions.get(), attributes.get(), argv.data(),
        options.environment ? envp.data() : environ);
    if (error != 0)
        return fail_errno(error);

    auto reaper = std::make_unique<Reaper>();
    reaper->pid = pid;
    return Child(std::move(reaper), std::move(parent_in), std::move(parent_out), std::move(parent_err));
}

pid_t Child::pid() const
{
    return m_reaper->pid;
}

Result<void> Child::write_stdin(std::string_view data)
{
    if (!m_stdin)
        return fail_errno(EBADF);
    SigpipeGuard guard;
    while (!data.empty()) {
        const ssize_t written = ::write(m_stdin.get(), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno(errno);
        }
        data.remove_prefix(size_t(written));
    }
    return {};
}

void Child::close_stdin()
{
    m_stdin.reset();
}

Result<ProcessOutput> Child::collect_output(std::string_view input)
{
    if (!input.empty() && !m_stdin)
        return fail_errno(EBADF);
    if (input.empty())
        close_stdin();
    else if (::fcntl(m_stdin.get(), F_SETFL, ::fcntl(m_stdin.get(), F_GETFL) | O_NONBLOCK) != 0)
        return fail_errno(errno);

    ProcessOutput output;
    SigpipeGuard guard;
    while (m_stdin || m_stdout || m_stderr) {
        std::array<pollfd, 3> fds {
            pollfd { m_stdin.get(), POLLOUT, 0 },
            pollfd { m_stdout.get(), POLLIN, 0 },
            pollfd { m_stderr.get(), POLLIN, 0 },
        };
        // poll ignores entries with a negative descriptor.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno(errno);
        }
        if (fds[0].revents != 0) {
            const ssize_t written = ::write(m_stdin.get(), input.data(), input.size());
            if (written >= 0) {
                input.remove_prefix(size_t(written));
                if (input.empty())
                    close_stdin();
            } else if (errno == EPIPE) {
                // The child stopped reading its input; what it wrote and its
                // exit status still matter, so this is not a failure.
                close_stdin();
            } else if (errno != EINTR && errno != EAGAIN) {
                return fail_errno(errno);
            }
        }
        if (fds[1].revents != 0)
            drain_once(m_stdout, output.standard_output);
        if (fds[2].revents != 0)
            drain_once(m_stderr, output.standard_error);
    }
    output.status = TRY(wait());
    return output;
}

Result<ExitStatus> Child::wait()
{
    {
        std::lock_guard lock(m_reaper->mutex);
        if (m_reaper->status)
            return *m_reaper->status;
    }
    // Wait for the end without collecting the status, so that kill() from
    // another thread, which checks the status under the mutex, can never
    // signal a process id that the system has already given to someone else.
    siginfo_t info {};
    while (::waitid(P_PID, id_t(m_reaper->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR)
            return fail_errno(errno);
    }
    std::lock_guard lock(m_reaper->mutex);
    if (m_reaper->status)
        return *m_reaper->status;
    int status = 0;
    while (::waitpid(m_reaper->pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail_errno(errno);
    }
    m_reaper->status = decode_wait_status(status);
    return *m_reaper->status;
}

Result<std::optional<ExitStatus>> Child::try_wait()
{
    std::lock_guard lock(m_reaper->mutex);
    if (m_reaper->status)
        return m_reaper->status;
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(m_reaper->pid, &status, WNOHANG)) < 0) {
        if (errno != EINTR)
            return fail_errno(errno);
    }
    if (result == 0)
        return std::optional<ExitStatus>();
    m_reaper->status = decode_wait_status(status);
    return m_reaper->status;
}

Result<void> Child::kill()
{
    return send_signal(SIGKILL);
}

Result<void> Child::terminate()
{
    return send_signal(SIGTERM);
}

Result<void> Child::send_signal(int signal)
{
    std::lock_guard lock(m_reaper->mutex);
    if (m_reaper->status)
        return {};
    if (::kill(m_reaper->pid, signal) != 0)
        return fail_errno(errno);
    return {};
}

Result<ProcessOutput> run(std::string executable, std::vector<std::string> args, std::string_view input)
{
    ProcessOptions options;
    options.executable = std::move(executable);
    options.args = std::move(args);
    options.stdin_mode = input.empty() ? StdinMode::Null : StdinMode::Pipe;
    auto child = TRY(Child::spawn(options));
    return child.collect_output(input);
}

Result<std::optional<ExitStatus>> run_bounded(
    std::string executable, std::vector<std::string> args, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    ProcessOptions options;
    options.executable = std::move(executable);
    options.args = std::move(args);
    options.stdout_mode = OutputMode::Discard;
    options.stderr_mode = OutputMode::Discard;
    auto child = TRY(Child::spawn(options));
    const auto deadline = Clock::now() + limit;
    // Short pauses first, so that a quick program is answered quickly.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto ended = TRY(child.try_wait());
        if (ended)
            return ended;
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    TRY(child.kill());
    TRY(child.wait());
    return std::optional<ExitStatus>();
}

} // namespace base
