// Node-check run and supervisor overhead, with the fake cores of
// tests/fixtures/cores (answering at once) and the loopback HTTPS server as
// both connectivity endpoints.
//
//   bench_node_checks [APPLICATION] [ROUNDS]
//
// 1. A run over 30 servers against its lower bound: ceil(30/3) groups times
//    the median time of one probe measured alone.
// 2. Per probe, the time from the start until the core accepts connections:
//    the core started directly, through a supervisor that is this small
//    program (spawn_core, as a probe does), and through the application's own
//    executable as supervisor when APPLICATION is given. The variants take
//    turns round by round; medians and the spread (min..max) are printed.
//    The port is polled every millisecond here, so that the figures are the
//    start-up times themselves rather than multiples of the 40 ms interval
//    of the real readiness wait.

#include "base/process.h"
#include "base/uuid.h"
#include "fixtures/https/loopback_server.h"
#include "node_checks/probe.h"
#include "node_checks/probe_config.h"
#include "node_checks/runs.h"
#include "node_checks/supervisor.h"
#include "subscription/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

struct Spread {
    double median, low, high;
};

Spread spread_of(std::vector<double> values)
{
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return { median, values.front(), values.back() };
}

std::string show(const Spread& s) { return fmt::format("{:8.1f} ms  (min {:.1f}, max {:.1f})", s.median, s.low, s.high); }

nlohmann::json hysteria2(const std::string& server)
{
    return { { "type", "hysteria2" }, { "tag", "selected-app-vpn" }, { "server", server }, { "server_port", 443 },
        { "password", "p" }, { "tls", { { "enabled", true }, { "server_name", "example.com" } } } };
}

std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Milliseconds until the port accepts, polled every millisecond (limit 10 s).
double until_listening(std::uint16_t port, Clock::time_point started)
{
    while (!accepts(port)) {
        if (Clock::now() - started > 10s)
            return -1;
        std::this_thread::sleep_for(1ms);
    }
    return Ms(Clock::now() - started).count();
}

base::Child spawn(const std::string& executable, std::vector<std::string> args)
{
    base::ProcessOptions options;
    options.executable = executable;
    options.args = std::move(args);
    options.stdin_mode = base::StdinMode::Pipe;
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    return std::move(*base::Child::spawn(options));
}

void end(base::Child& child)
{
    child.close_stdin();
    (void)child.kill();
    (void)child.wait();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (node_checks::supervisor_entry(args))
        return 0;
    const std::string application = argc > 1 ? argv[1] : "";
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;

    testing_support::LoopbackServer server;
    char pattern[] = "/tmp/tovalk-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    const auto macos = root / "resources" / "resources" / "macos";
    std::filesystem::create_directories(macos);
    const std::filesystem::path fixtures = TOVALK_FIXTURES_DIR;
    std::filesystem::copy_file(fixtures / "controller" / "macos-vpn.sh", macos / "macos-vpn.sh");
    std::filesystem::create_symlink(fixtures / "cores" / "sing-box", macos / "sing-box");
    std::filesystem::create_symlink(fixtures / "cores" / "xray", macos / "xray");
    std::filesystem::create_directories(root / "local" / "runtime");
    std::ofstream(root / "local" / "runtime" / "fake-controller.json") << R"({"status":{"exit":3}})";

    platform::Settings settings = platform::default_settings();
    settings.resource_dir = root / "resources";
    settings.data_dir = root / "data";
    settings.local_data_dir = root / "local";
    settings.ca_file = server.ca_file();
    settings.connectivity_endpoints = { server.url("/status/204"), server.url("/status/204") };
    platform::App app = platform::Builder(settings).build();

    subscription::StoredSubscription stored;
    stored.subscription_url = "https://example.com/sub";
    for (int i = 1; i <= 30; ++i)
        stored.servers.push_back({ fmt::format("server-{}", i), fmt::format("S{}", i), "Hysteria2",
            hysteria2(fmt::format("s{}.test", i)) });
    stored.selected_server_id = "server-1";
    if (!subscription::write_stored(app.handle(), stored)) {
        std::fprintf(stderr, "cannot store the subscription\n");
        return 1;
    }

    // 1. The 30-server run against its lower bound, alternating with single probes.
    std::vector<double> runs, singles;
    const int run_rounds = std::max(3, rounds / 5);
    for (int round = 0; round < run_rounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            const auto started = Clock::now();
            auto latency = node_checks::probe(app.handle(), hysteria2("single.test"));
            singles.push_back(Ms(Clock::now() - started).count());
            if (!latency || !*latency)
                std::fprintf(stderr, "a single probe did not reach the endpoints\n");
        }
        const auto started = Clock::now();
        auto status = node_checks::check_nodes(app.handle());
        runs.push_back(Ms(Clock::now() - started).count());
        const bool all_reachable = status && std::ranges::all_of(status->results, [](const auto& r) {
            return r.state == node_checks::NodeState::Reachable;
        });
        if (!status)
            std::fprintf(stderr, "round %d: the run failed: %s\n", round, status.error().c_str());
        else if (!all_reachable)
            std::fprintf(stderr, "round %d: not every server was reachable\n", round);
    }
    const Spread run = spread_of(runs);
    const Spread single = spread_of(singles);
    std::printf("30-server run, %d rounds:            %s\n", run_rounds, show(run).c_str());
    std::printf("one probe alone, %zu probes:          %s\n", singles.size(), show(single).c_str());
    std::printf("lower bound 10 x one probe:          %8.1f ms; run / bound %.2f\n", 10 * single.median,
        run.median / (10 * single.median));

    // 2. Start-up to a listening core: directly, and through each supervisor.
    const std::string core = (macos / "sing-box").string();
    std::vector<double> direct, supervised, by_application;
    for (int round = 0; round < rounds; ++round) {
        {
            const std::uint16_t port = free_port();
            auto document = node_checks::config(hysteria2("d.test"), port, "p")->document;
            const auto started = Clock::now();
            base::Child child = spawn(core, { "run", "-c", "stdin" });
            (void)child.write_stdin(document.dump());
            child.close_stdin();
            direct.push_back(until_listening(port, started));
            end(child);
        }
        {
            const std::uint16_t port = free_port();
            auto document = node_checks::config(hysteria2("s.test"), port, "p")->document;
            const auto started = Clock::now();
            auto probe_core = node_checks::spawn_core(core, node_checks::CoreKind::SingBox, document);
            supervised.push_back(until_listening(port, started));
        }
        if (!application.empty()) {
            const std::uint16_t port = free_port();
            auto document = node_checks::config(hysteria2("a.test"), port, "p")->document;
            const auto started = Clock::now();
            base::Child child = spawn(application, { "--tovalk-node-probe", "sing-box", core });
            (void)child.write_stdin(document.dump() + "\n");
            by_application.push_back(until_listening(port, started));
            child.close_stdin();
            (void)child.wait();
        }
    }
    const Spread d = spread_of(direct);
    const Spread s = spread_of(supervised);
    std::printf("core started directly, %d rounds:    %s\n", rounds, show(d).c_str());
    std::printf("through a small supervisor:          %s; overhead %.1f ms\n", show(s).c_str(), s.median - d.median);
    if (!by_application.empty()) {
        const Spread a = spread_of(by_application);
        std::printf("through the application as supervisor: %s; overhead %.1f ms\n", show(a).c_str(),
            a.median - d.median);
    }
    std::filesystem::remove_all(root);
    return 0;
}
