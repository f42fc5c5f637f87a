// The session start's own cost: the work of this process from the command to
// the controller's "start", with stand-in cores and controller that answer at
// once. Our CPU time (all threads) is measured per start, beside the CPU time
// of the child programs that were waited for (core checks, status script) and
// the wall time, which is mostly theirs.
//
// Run: bench_start [ROUNDS]   (default 25)

#include "bench/support/spread.h"
#include "connection/session_start.h"
#include "controller/run_privileged.h"
#include "platform/app.h"
#include "subscription/share_links.h"
#include "subscription/store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

double cpu_ms(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

using bench::Spread;
using bench::spread;

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
    const fs::path fixtures = TOVALK_FIXTURES_DIR;
    char pattern[] = "/tmp/tovalk-bench-start-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path macos = root / "resources" / "resources" / "macos";
    fs::create_directories(macos);
    fs::copy_file(fixtures / "controller" / "macos-vpn.sh", macos / "macos-vpn.sh");
    fs::create_symlink(fixtures / "cores" / "fake_core.py", macos / "xray");
    fs::create_symlink(fixtures / "cores" / "fake_core.py", macos / "sing-box");

    platform::Settings settings = platform::default_settings();
    settings.resource_dir = root / "resources";
    settings.data_dir = root / "data";
    settings.local_data_dir = root / "data";
    settings.tools.osascript = fixtures / "osascript";
    platform::App app = platform::Builder(settings).build();

    auto parsed = subscription::parse_servers_with_skips("hy2://secret@127.0.0.1:8443/?sni=hy.example.net#Hy\n");
    if (!parsed) {
        std::fprintf(stderr, "cannot parse the server: %s\n", parsed.error().message.c_str());
        return 1;
    }
    subscription::StoredSubscription stored;
    stored.subscription_url = "https://example.com/sub";
    stored.selected_server_id = "server-1";
    stored.servers = parsed->servers;
    if (!subscription::write_stored(app.handle(), stored)) {
        std::fprintf(stderr, "cannot store the subscription\n");
        return 1;
    }

    std::vector<double> own, children, wall;
    for (int round = 0; round <= rounds; ++round) {
        const double self_before = cpu_ms(RUSAGE_SELF);
        const double children_before = cpu_ms(RUSAGE_CHILDREN);
        const auto began = std::chrono::steady_clock::now();
        auto started = connection::start(app.handle(), "system", {});
        const auto took = std::chrono::steady_clock::now() - began;
        if (!started) {
            std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
            return 1;
        }
        // The first round also starts the controller behind the prompt: not counted.
        if (round > 0) {
            own.push_back(cpu_ms(RUSAGE_SELF) - self_before);
            children.push_back(cpu_ms(RUSAGE_CHILDREN) - children_before);
            wall.push_back(std::chrono::duration<double, std::milli>(took).count());
        }
        (void)controller::run_privileged(app.handle(), "stop");
    }

    auto print = [](const char* what, const Spread& s) {
        std::printf("%-34s median %7.2f ms  (min %.2f, max %.2f)\n", what, s.median, s.low, s.high);
    };
    std::printf("session start, %d rounds, fake cores and controller\n", rounds);
    print("our CPU time per start", spread(own));
    print("child programs' CPU time per start", spread(children));
    print("wall time per start", spread(wall));
    fs::remove_all(root);
    return 0;
}
