// Node-check run and supervisor overhead, with the fake cores of
// tests/fixtures/cores (answering at once) and the loopback HTTPS server as
// both connectivity endpoints.
//
//   bench_node_checks APPLICATION SMALL_SUPERVISOR [ROUNDS [START_ROUNDS]]
//
// With TOVALK_REAL_CORES set (a folder with the real xray and sing-box) the
// probes run the real cores instead, against the real servers of
// tests/fixtures/real_servers on loopback: the 30 servers are their seven
// share links (VLESS REALITY with and without Vision, REALITY XHTTP, TLS
// XHTTP over HTTP/2 and HTTP/1.1, Hysteria2 with and without salamander) in
// turn, and the one- and three-server runs take the next of them each time,
// so that every bound is made of the same mix. A group lasts as long as its
// slowest member, so with a mix the one-server bound is not quite a lower
// one; TOVALK_REAL_SERVER=NAME (one of those seven, as servers.py names
// them) takes that server alone.
//
// 1. A run over 30 servers through the application (its dev host, the real
//    command, supervisors and readiness wait) against its lower bound:
//    ceil(30/3) groups times the median of a one-server run through the same
//    dev host. A one-server run also pays the run's fixed part (the VPN
//    status check) that the 30-server run pays once, so the bound is a little
//    generous; the median of `vpn_status` is printed beside it for scale.
//    One-server and 30-server runs take turns.
//    Beside it, the same run against 10 x the median of a three-server run
//    (one full group): on a machine with fewer free cores than a group has
//    probes, three probes at once take longer than one, and this second
//    bound leaves that contention out, so that what remains is the cost of
//    running groups one after the other.
// 2. Per probe, the time from the start until the core accepts connections:
//    the core started directly, through SMALL_SUPERVISOR (a program that is
//    the supervisor entry and nothing else), and through the application's
//    own executable as supervisor. The variants take turns round by round;
//    START_ROUNDS of them (ROUNDS when not given); medians and the spread
//    (min, quartiles, max) are printed. The port is polled every
//    millisecond here, so that the figures are the start-up times themselves
//    rather than multiples of the 40 ms interval of the real readiness wait.

#include "base/process.h"
#include "bench/support/spread.h"
#include "fixtures/https/loopback_server.h"
#include "fixtures/real_servers/real_servers.h"
#include "node_checks/probe_config.h"
#include "subscription/share_links.h"
#include "subscription/store.h"
#include "support/devhost_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

using bench::Spread;

// The load average as /proc/loadavg gives it (1, 5 and 15 minutes), for the log.
std::string load_average()
{
    std::string one, five, fifteen;
    std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string show(const Spread& s)
{
    return fmt::format(
        "{:8.1f} ms  (min {:.1f}, quartiles {:.1f}-{:.1f}, max {:.1f})", s.median, s.low, s.q1, s.q3, s.high);
}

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

// Milliseconds of one command call through the dev host; -1 when it failed.
double timed_call(const tests::DevHost& host, const std::string& command, bool* all_reachable = nullptr)
{
    const auto started = Clock::now();
    auto answer = host.call(command);
    const double elapsed = Ms(Clock::now() - started).count();
    if (answer.status != 200) {
        std::fprintf(stderr, "%s answered %ld: %s\n", command.c_str(), answer.status, answer.body.c_str());
        return -1;
    }
    if (all_reachable) {
        auto results = answer.json()["results"];
        *all_reachable = !results.empty();
        for (const auto& result : results)
            *all_reachable = *all_reachable && result["state"] == "reachable";
    }
    return elapsed;
}

// The servers of the runs: stand-in Hysteria2 servers, or the real servers'
// outbounds (from their share links, through the product's parser).
class Servers {
public:
    Servers(const testing_support::RealServers* real, const char* only)
    {
        if (!real)
            return;
        for (const auto& name : testing_support::RealServers::NAMES)
            if (!only || !*only || name == only)
                m_real.push_back(subscription::parse_servers_with_skips(real->link(name))->servers.at(0).outbound);
    }

    // The next `count` servers, taking the real ones in turn.
    std::vector<nlohmann::json> next(int count)
    {
        std::vector<nlohmann::json> outbounds;
        for (int i = 1; i <= count; ++i)
            outbounds.push_back(
                m_real.empty() ? hysteria2(fmt::format("s{}.test", i)) : m_real[m_next++ % m_real.size()]);
        return outbounds;
    }

private:
    std::vector<nlohmann::json> m_real;
    std::size_t m_next = 0;
};

void store(const std::filesystem::path& data_dir, const std::vector<nlohmann::json>& outbounds)
{
    subscription::StoredSubscription stored;
    stored.subscription_url = "https://example.com/sub";
    for (std::size_t i = 1; i <= outbounds.size(); ++i) {
        const auto& outbound = outbounds[i - 1];
        stored.servers.push_back({ fmt::format("server-{}", i), fmt::format("S{}", i),
            outbound["type"] == "vless" ? "VLESS Reality" : "Hysteria2", outbound });
    }
    stored.selected_server_id = "server-1";
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "subscription.json", std::ios::binary) << subscription::serialize_stored(stored);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_node_checks APPLICATION SMALL_SUPERVISOR [ROUNDS [START_ROUNDS]]\n");
        return 2;
    }
    // Line by line, so that a log cut short still holds every figure printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string application = argv[1];
    const std::string small_supervisor = argv[2];
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 15;
    const int start_rounds = argc > 4 ? std::stoi(argv[4]) : rounds;
    std::printf("load average at the start: %s\n", load_average().c_str());

    testing_support::LoopbackServer server;
    const char* real_cores = std::getenv("TOVALK_REAL_CORES");
    std::unique_ptr<testing_support::RealServers> real;
    if (real_cores && *real_cores) {
        real = std::make_unique<testing_support::RealServers>(real_cores);
        // The probe cores, started by the dev hosts' supervisors, trust the servers' authority.
        ::setenv("SSL_CERT_FILE", real->ca_file().c_str(), 1);
        std::printf("real cores of %s against real servers on loopback\n", real_cores);
    }
    const char* only = std::getenv("TOVALK_REAL_SERVER");
    Servers servers(real.get(), only);
    if (real && only && *only)
        std::printf("only the server %s\n", only);
    char pattern[] = "/tmp/tovalk-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    const auto macos = root / "resources" / "resources" / "macos";
    std::filesystem::create_directories(macos);
    const std::filesystem::path fixtures = TOVALK_FIXTURES_DIR;
    std::filesystem::copy_file(fixtures / "controller" / "macos-vpn.sh", macos / "macos-vpn.sh");
    const std::filesystem::path cores = real ? std::filesystem::path(real_cores) : fixtures / "cores";
    std::filesystem::create_symlink(cores / "sing-box", macos / "sing-box");
    std::filesystem::create_symlink(cores / "xray", macos / "xray");
    std::filesystem::create_directories(root / "local" / "runtime");
    std::ofstream(root / "local" / "runtime" / "fake-controller.json") << R"({"status":{"exit":3}})";

    // 1. The 30-server run against its lower bound, through two dev hosts of
    //    the application that differ only in their stored subscription.
    const nlohmann::json profile = {
        { "resource_dir", (root / "resources").string() },
        { "local_data_dir", (root / "local").string() },
        { "ca_file", server.ca_file().string() },
        { "connectivity_endpoints", { server.url("/status/204"), server.url("/status/204") } },
    };
    std::filesystem::create_directories(root / "one");
    std::filesystem::create_directories(root / "three");
    std::filesystem::create_directories(root / "thirty");
    tests::DevHost one(application, root / "one", profile);
    tests::DevHost three(application, root / "three", profile);
    tests::DevHost thirty(application, root / "thirty", profile);
    if (!one.started() || !three.started() || !thirty.started()) {
        std::fprintf(stderr, "the application's dev host did not start\n");
        return 1;
    }
    store(thirty.data_dir(), servers.next(30));

    // A failed call is reported and left out of the figures.
    std::vector<double> runs, singles, groups, statuses;
    auto keep = [](std::vector<double>& into, double ms) {
        if (ms >= 0)
            into.push_back(ms);
    };
    const int run_rounds = std::max(3, rounds / 3);
    for (int round = 0; round < run_rounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            store(one.data_dir(), servers.next(1));
            store(three.data_dir(), servers.next(3));
            bool reachable = false;
            keep(singles, timed_call(one, "check_nodes", &reachable));
            if (!reachable)
                std::fprintf(stderr, "round %d: the one server was not reachable\n", round);
            keep(statuses, timed_call(one, "vpn_status"));
            bool group_reachable = false;
            keep(groups, timed_call(three, "check_nodes", &group_reachable));
            if (!group_reachable)
                std::fprintf(stderr, "round %d: not every server of the three was reachable\n", round);
        }
        bool all_reachable = false;
        keep(runs, timed_call(thirty, "check_nodes", &all_reachable));
        if (!all_reachable)
            std::fprintf(stderr, "round %d: not every server was reachable\n", round);
    }
    one.stop();
    three.stop();
    thirty.stop();
    if (runs.empty() || singles.empty() || groups.empty() || statuses.empty()) {
        std::fprintf(stderr, "no run answered\n");
        return 1;
    }
    const Spread run = bench::spread(runs);
    const Spread single = bench::spread(singles);
    const Spread group = bench::spread(groups);
    std::printf("30-server run, %zu of %d rounds:        %s\n", runs.size(), run_rounds, show(run).c_str());
    std::printf("one-server run, %zu runs:               %s\n", singles.size(), show(single).c_str());
    std::printf("vpn_status (the run's fixed part):     %s\n", show(bench::spread(statuses)).c_str());
    std::printf("lower bound 10 x one-server run:       %8.1f ms; run / bound %.2f\n", 10 * single.median,
        run.median / (10 * single.median));
    std::printf("three-server run, %zu runs:             %s\n", groups.size(), show(group).c_str());
    std::printf("10 x three-server run:                 %8.1f ms; run / that %.2f\n", 10 * group.median,
        run.median / (10 * group.median));

    // 2. Start-up to a listening core: directly, and through each supervisor.
    const std::string core = (macos / "sing-box").string();
    auto through = [&](const std::string& supervisor) {
        const std::uint16_t port = free_port();
        auto document = node_checks::config(hysteria2("a.test"), port, "p")->document;
        const auto started = Clock::now();
        base::Child child = spawn(supervisor, { "--tovalk-node-probe", "sing-box", core });
        (void)child.write_stdin(document.dump() + "\n");
        const double elapsed = until_listening(port, started);
        child.close_stdin();
        (void)child.wait();
        return elapsed;
    };
    std::vector<double> direct, small, by_application;
    for (int round = 0; round < start_rounds; ++round) {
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
        // Which supervisor goes first changes every round.
        if (round % 2) {
            small.push_back(through(small_supervisor));
            by_application.push_back(through(application));
        } else {
            by_application.push_back(through(application));
            small.push_back(through(small_supervisor));
        }
    }
    const Spread d = bench::spread(direct);
    const Spread s = bench::spread(small);
    const Spread a = bench::spread(by_application);
    std::printf("core started directly, %d rounds:      %s\n", start_rounds, show(d).c_str());
    std::printf("through the small supervisor:          %s; overhead %.1f ms\n", show(s).c_str(), s.median - d.median);
    std::printf("through the application as supervisor: %s; overhead %.1f ms; %.1f ms from the small one\n",
        show(a).c_str(), a.median - d.median, a.median - s.median);
    std::printf("load average at the end: %s\n", load_average().c_str());
    std::filesystem::remove_all(root);
    return 0;
}
