#include "node_checks/supervisor.h"

#include "base/process.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace node_checks {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest line taken from the client, the line feed not counted.
constexpr std::size_t MAX_LINE = 65'535;
constexpr auto LINE_WAIT = 2s;
constexpr auto WATCH_INTERVAL = 30ms;
// Whole seconds the core may run after it got its document; with the last
// watch interval it lives at most about 12 seconds.
constexpr auto MAX_RUN = 11s;

// From the input reader to the main thread: at most one line, then the news
// that the input has ended.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> line; // guarded by mutex
    bool closed = false; // guarded by mutex
};

// Reads standard input until the first line feed and hands that line over;
// then waits for the input to end (the client let go, exited or died) and
// closes the channel. Input that ends or fails before a line feed, or more
// than MAX_LINE bytes without one, closes it without a line.
void read_input(const std::shared_ptr<Channel>& channel)
{
    std::string collected;
    bool handed_over = false;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        if (handed_over)
            continue;
        std::string_view chunk(buffer, std::size_t(count));
        std::size_t feed = chunk.find('\n');
        collected.append(chunk.substr(0, feed));
        if (collected.size() > MAX_LINE)
            break;
        if (feed != std::string_view::npos) {
            std::lock_guard lock(channel->mutex);
            channel->line = std::move(collected);
            handed_over = true;
            channel->changed.notify_all();
        }
    }
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
    channel->changed.notify_all();
}

bool valid_start(std::span<const std::string> args)
{
    if (args.size() != 4)
        return false;
    const std::string& kind = args[2];
    if (kind != "xray" && kind != "sing-box")
        return false;
    std::filesystem::path core(args[3]);
    std::error_code error;
    return core.filename() == kind && std::filesystem::is_regular_file(core, error);
}

std::vector<std::string> run_arguments(std::string_view kind)
{
    if (kind == "xray")
        return { "run", "-config", "stdin:" };
    return { "run", "-c", "stdin" };
}

void supervise(const std::string& kind, const std::string& core_path)
{
    auto channel = std::make_shared<Channel>();
    try {
        // Detached: it may sit in read() until the process ends, which is
        // the moment it would report anyway.
        std::thread(read_input, channel).detach();
    } catch (const std::system_error&) {
        return;
    }

    std::string line;
    {
        std::unique_lock lock(channel->mutex);
        channel->changed.wait_for(lock, LINE_WAIT, [&] { return channel->line || channel->closed; });
        if (!channel->line)
            return;
        line = std::move(*channel->line);
    }

    base::ProcessOptions options;
    options.executable = core_path;
    options.args = run_arguments(kind);
    options.stdin_mode = base::StdinMode::Pipe;
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto core = base::Child::spawn(options);
    if (!core)
        return;

    bool handed = core->has_stdin() && core->write_stdin(line).has_value();
    core->close_stdin();
    if (handed) {
        const auto written = Clock::now();
        std::unique_lock lock(channel->mutex);
        for (;;) {
            if (channel->closed)
                break;
            if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - written) > MAX_RUN)
                break;
            auto state = core->try_wait();
            if (!state || state->has_value())
                break;
            channel->changed.wait_for(lock, WATCH_INTERVAL, [&] { return channel->closed; });
        }
    }
    // The run is over either way: a core that has already ended fails both
    // calls, and there is no one left to tell.
    (void)core->kill();
    (void)core->wait();
}

} // namespace

bool supervisor_entry(std::span<const std::string> args)
{
    if (args.size() < 2 || args[1] != SUPERVISOR_FLAG)
        return false;
    if (valid_start(args))
        supervise(args[2], args[3]);
    return true;
}

} // namespace node_checks
