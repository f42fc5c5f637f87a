// Benchmarks of the platform layer:
//   - dev host: process start to the first answered command;
//   - window: process start to the page's first answered command, beside a
//     bare WebKitGTK window loading the same page (needs a display: run under
//     `xvfb-run -a`);
//   - serving the largest embedded asset (decompression included);
//   - size of the stripped executable and of the embedded assets.

#include "platform/assets.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Measures start-up, asset serving and size of the application with Google Benchmark. The start-up
// benchmarks launch a real program through Spawned, which pipes one output stream back, and stop
// the clock on a line the child prints or, for the dev host, on the HTTP answer that follows it.
// Those timings are set by hand, since the work happens in other processes. Programs that need a
// profile share one scratch directory for the life of this process. The asset and size benchmarks
// read the embedded assets in-process, and the size one also runs strip on the executable.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child process with one of its output streams piped to us.
class Spawned {
public:
    Spawned(std::vector<std::string> args, int stream)
    {
        std::vector<char*> argv;
        // The pointers lead into args, the constructor's own copy, which stays alive until
        // posix_spawn has returned. The list must end with a null pointer.
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], stream);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        // The stream that is not measured goes to /dev/null, so the child's other output cannot
        // mix with the benchmark report.
        posix_spawn_file_actions_addopen(
            &actions, stream == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn does no PATH search, so args[0] must be a path. On failure m_pid is reset to
        // -1, so the destructor signals nothing, and wait_line soon meets end of file.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        // The parent's copy of the write end is closed next. If it stayed open, read would never
        // report end of file after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        m_fd = pipe_fds[0];
    }
    ~Spawned()
    {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        // waitpid then blocks until the child is gone, so no zombie is left and the next round
        // starts without it.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_fd);
    }

    // Reads until a line for which `match` is true (at most 30 s); returns it.
    template <class Match> std::optional<std::string> wait_line(Match match)
    {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            // Lines already buffered are tried before reading more, because one read may bring
            // several. Lines that do not match are discarded; those after a match stay in m_data
            // for the next call.
            for (auto end = m_data.find('\n'); end != std::string::npos; end = m_data.find('\n')) {
                std::string line = m_data.substr(0, end);
                m_data.erase(0, end + 1);
                if (match(line))
                    return line;
            }
            // The wait is cut into 100 ms slices so that the deadline is still checked while the
            // child prints nothing.
            pollfd wait { m_fd, POLLIN, 0 };
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // End of file or a read error ends the wait early. A last line without a newline is
            // never passed to match.
            if (got <= 0)
                return std::nullopt;
            m_data.append(buffer, static_cast<std::size_t>(got));
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_data;
};

std::filesystem::path scratch_profile()
{
    // The directory is made once, on the first call, so later rounds start with whatever data
    // earlier ones left there.
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovalk-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // from here on.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::ofstream(std::filesystem::path(pattern) / "profile.json")
            << R"({"data_dir": ")" << pattern << R"(/data"})";
        return std::filesystem::path(pattern);
    }();
    return dir / "profile.json";
}

// Returns the HTTP status, or 0 when the transfer itself failed.
long post_status(const std::string& url, const std::string& token)
{
    CURL* curl = curl_easy_init();
    std::string sink;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps a proxy set in the environment from taking the loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    // Without a callback libcurl would write the body to standard output, into the report. The
    // plus sign turns the lambda into the plain function pointer a variadic call needs, and
    // returning less than the full size would abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

void BM_DevHostStartToFirstAnswer(benchmark::State& state)
{
    for (auto _ : state) {
        auto start = Clock::now();
        Spawned host({ TOVALK_APP_BINARY, "--dev-host", "--dev-profile", scratch_profile().string() }, STDOUT_FILENO);
        auto line = host.wait_line([](const std::string& l) { return l.starts_with("http://127.0.0.1:"); });
        if (!line) {
            state.SkipWithError("the dev host printed no address");
            return;
        }
        auto slash = line->find("/?token=");
        std::string base = line->substr(0, slash);
        std::string token = line->substr(slash + 8);
        if (post_status(base + "/ipc/get_subscription", token) != 200) {
            state.SkipWithError("get_subscription was not answered with 200");
            return;
        }
        // Read while the host is still running, so its shutdown is not part of the figure.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_DevHostStartToFirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Process start to the first command the page sends, for our window and for
// the bare WebKitGTK window, alternating so that both see the same machine.
// `program` is the window to measure: the product, or the fixture application
// of the platform tests, which has the same window with fake commands.
void window_first_command_vs_bare(benchmark::State& state, std::vector<std::string> program)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run -a");
        return;
    }
    if (std::string_view(TOVALK_BARE_WEBKIT).empty()) {
        state.SkipWithError("built without the window");
        return;
    }
    if (!std::filesystem::exists(program.front())) {
        state.SkipWithError(("not built: " + program.front()).c_str());
        return;
    }
    // Added once, before the loop, after the program's own arguments; Spawned takes a copy each
    // round.
    program.insert(program.end(), { "--trace-ipc", "--dev-profile", scratch_profile().string() });
    double ours_total = 0;
    double bare_total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            Spawned window(program, STDERR_FILENO);
            // Only a command answered with 200 counts; other traced lines are passed over.
            if (!window.wait_line([](const std::string& l) { return l.starts_with("ipc: ") && l.ends_with(" 200"); })) {
                state.SkipWithError("the window's page answered no command (is --trace-ipc wired?)");
                return;
            }
        }
        // The inner block has already ended the window, so its shutdown is included, as it is for
        // the bare one, and the two never run at the same time.
        double ours = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        {
            // Without a DATA_DIR argument the bare window uses an ephemeral context and keeps
            // nothing between rounds.
            Spawned bare({ TOVALK_BARE_WEBKIT, TOVALK_UI_DIST }, STDOUT_FILENO);
            if (!bare.wait_line([](const std::string& l) { return l == "first-command"; })) {
                state.SkipWithError("the bare window's page sent no command");
                return;
            }
        }
        double bare = std::chrono::duration<double>(Clock::now() - start).count();
        ours_total += ours;
        bare_total += bare;
        state.SetIterationTime(ours);
    }
    // Totals are in seconds. With 2.5 s and 2.0 s over 5 rounds, the counters show 500 ms, 400 ms
    // and a ratio of 1.25.
    state.counters["ours_ms"] = ours_total * 1000 / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare_total * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours_total / bare_total;
}
BENCHMARK_CAPTURE(window_first_command_vs_bare, product, std::vector<std::string> { TOVALK_APP_BINARY })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(
    window_first_command_vs_bare, platform_fixture, std::vector<std::string> { TOVALK_FIXTURE_APP, "--window" })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ServeLargestAsset(benchmark::State& state)
{
    // Largest by compressed size, which need not be the largest once unpacked.
    const platform::EmbeddedAsset* largest = nullptr;
    for (const auto& asset : platform::embedded_assets())
        if (!largest || asset.brotli.size() > largest->brotli.size())
            largest = &asset;
    if (!largest) {
        state.SkipWithError("no page embedded");
        return;
    }
    std::size_t served = 0;
    for (auto _ : state) {
        auto asset = platform::serve_asset(largest->path);
        benchmark::DoNotOptimize(asset);
        served = asset ? asset->body.size() : 0;
    }
    state.SetLabel(std::string(largest->path));
    // Throughput is counted in unpacked bytes; an asset that could not be served counts as 0.
    state.SetBytesProcessed(static_cast<int64_t>(served) * state.iterations());
    state.counters["plain_bytes"] = static_cast<double>(served);
    state.counters["brotli_bytes"] = static_cast<double>(largest->brotli.size());
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMicrosecond);

// Not a timing: the sizes, reported as counters of one iteration.
void BM_Sizes(benchmark::State& state)
{
    auto stripped = std::filesystem::temp_directory_path() / "tovalk-vpn-stripped";
    for (auto _ : state) {
        // The -o option writes a stripped copy, leaving the application's executable untouched.
        Spawned strip({ "/usr/bin/strip", "-o", stripped.string(), TOVALK_APP_BINARY }, STDOUT_FILENO);
        strip.wait_line([](const std::string&) { return false; }); // to the end of its output
    }
    std::error_code error;
    state.counters["stripped_executable_bytes"] = static_cast<double>(std::filesystem::file_size(stripped, error));
    std::filesystem::remove(stripped, error);
    double brotli = 0;
    double plain = 0;
    for (const auto& asset : platform::embedded_assets()) {
        brotli += static_cast<double>(asset.brotli.size());
        auto served = platform::serve_asset(asset.path);
        plain += served ? static_cast<double>(served->body.size()) : 0;
    }
    state.counters["embedded_files"] = static_cast<double>(platform::embedded_assets().size());
    state.counters["embedded_brotli_bytes"] = brotli;
    state.counters["embedded_plain_bytes"] = plain;
}
BENCHMARK(BM_Sizes)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
