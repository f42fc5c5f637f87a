// What a session start spends on its documents, set beside what it spends anyway on one core check
// (a process start). Per round, in turn: the largest sing-box document (64 selected targets:
// translation with its file-system checks, the document, its indented text), the Xray whole-system
// document (the same three steps without targets), and a fork+exec of `true` through the same spawn
// wrapper the core check uses; and the sing-box document alone from targets translated once, which
// shows what the file-system checks of the translation cost. Each figure is the median over the rounds with its spread.
//
//   bench_tunnel_config [rounds] [documents per round] [process starts per round]

#include "base/process.h"
#include "bench/support/spread.h"
#include "connection/tunnel_config.h"
#include "subscription/share_links.h"
#include "targets/target_translation.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace connection;
using Clock = std::chrono::steady_clock;

const std::string TEST_UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";
const fs::path OWN = "/Applications/Tovalk VPN.app/Contents/MacOS/tovalk-vpn";

nlohmann::json outbound(const std::string& link)
{
    auto server
        = link.starts_with("hy2://") ? subscription::parse_hysteria2(link, 0) : subscription::parse_vless(link, 0);
    if (!server) {
        fmt::print(stderr, "{}: {}\n", link, server.error().message);
        std::exit(1);
    }
    return server->outbound;
}

// A system root with 60 applications (some with spaces, brackets and Cyrillic names) and three
// programs, two of them behind links; with the Codex target that makes 64.
std::vector<std::string> build_machine(const fs::path& root)
{
    std::vector<std::string> targets = { "process-path://codex" };
    for (int i = 0; i < 60; ++i) {
        const std::string app = i % 3 == 0 ? fmt::format("/Applications/Приложение {} (beta).app", i)
            : i % 3 == 1                   ? fmt::format("/Applications/Utilities/Tool {}.app", i)
                                           : fmt::format("/Applications/App{}.app", i);
        fs::create_directories(root / app.substr(1));
        targets.push_back(app);
    }
    fs::create_directories(root / "opt/homebrew/Cellar/tool/1.0/bin");
    fs::create_directories(root / "usr/local/bin");
    std::ofstream(root / "opt/homebrew/Cellar/tool/1.0/bin/tool") << "#!/bin/sh\n";
    std::ofstream(root / "usr/local/bin/plain") << "#!/bin/sh\n";
    fs::create_symlink("../../../opt/homebrew/Cellar/tool/1.0/bin/tool", root / "usr/local/bin/tool");
    fs::create_directories(root / "Users/me/bin");
    fs::create_symlink("/opt/homebrew/Cellar/tool/1.0/bin/tool", root / "Users/me/bin/tool");
    for (const char* program : { "/usr/local/bin/plain", "/usr/local/bin/tool", "/Users/me/bin/tool" })
        targets.push_back(std::string("process-file://") + program);
    return targets;
}

// Nanoseconds per call of `work` over `count` calls.
double time_per_call(int count, const std::function<void()>& work)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        work();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

struct Figure {
    std::vector<double> rounds;

    double median() const { return bench::spread(rounds).median; }
    double low() const { return std::ranges::min(rounds); }
    double high() const { return std::ranges::max(rounds); }
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const int documents = argc > 2 ? std::atoi(argv[2]) : 200;
    const int starts = argc > 3 ? std::atoi(argv[3]) : 50;
    if (rounds < 1 || documents < 1 || starts < 1) {
        fmt::print(stderr, "usage: bench_tunnel_config [rounds] [documents per round] [process starts per round]\n");
        return 2;
    }
    std::string true_program = fs::exists("/bin/true") ? "/bin/true" : "/usr/bin/true";

    std::string pattern = (fs::temp_directory_path() / "tovalk-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path root = pattern;
    const std::vector<std::string> targets = build_machine(root);

    const nlohmann::json hysteria2 = outbound("hy2://secret@hy.example.net:8443/?sni=hy.example.net#HY");
    const nlohmann::json reality_xhttp = outbound("vless://" + TEST_UUID
        + "@nl1.example.net:443?security=reality"
          "&type=xhttp&sni=www.example.org&pbk=PUBKEY2&mode=stream-one#NL");
    std::size_t sing_box_bytes = 0;
    std::size_t xray_bytes = 0;
    std::size_t patterns = 0;
    bool failed = false;

    auto sing_box = [&] {
        auto translated = targets::translate_targets(targets::RoutingMode::Bypass, targets, root, OWN);
        auto document = translated
            ? split_config(hysteria2, targets::RoutingMode::Bypass, *translated, std::nullopt, "cloudflare-dns.com")
            : base::Result<nlohmann::json>(std::unexpected(translated.error()));
        if (!document) {
            failed = true;
            return;
        }
        patterns = document->at("route").at("rules").back().at("process_path_regex").size();
        sing_box_bytes = document->dump(2).size();
    };
    // The same document from targets translated once: what the file-system checks cost shows as
    // the difference.
    const auto translated_once = targets::translate_targets(targets::RoutingMode::Bypass, targets, root, OWN);
    if (!translated_once) {
        fmt::print(stderr, "translation failed: {}\n", translated_once.error().message);
        return 1;
    }
    auto sing_box_only = [&] {
        auto document = split_config(
            hysteria2, targets::RoutingMode::Bypass, *translated_once, std::nullopt, "cloudflare-dns.com");
        if (!document) {
            failed = true;
            return;
        }
        sing_box_bytes = document->dump(2).size();
    };
    auto xray = [&] {
        auto translated = translate_targets(targets::RoutingMode::System, targets, root, OWN);
        auto document = translated ? xray_system_config(reality_xhttp)
                                   : base::Result<nlohmann::json>(std::unexpected(translated.error()));
        if (!document) {
            failed = true;
            return;
        }
        xray_bytes = document->dump(2).size();
    };
    auto process_start = [&] {
        base::ProcessOptions options;
        options.executable = true_program;
        options.stdout_mode = base::OutputMode::Discard;
        options.stderr_mode = base::OutputMode::Discard;
        auto child = base::Child::spawn(options);
        if (!child || !child->wait()) {
            failed = true;
            return;
        }
    };

    Figure sing_box_ns, sing_box_only_ns, xray_ns, start_ns, sing_box_ratio, xray_ratio;
    for (int round = 0; round < rounds && !failed; ++round) {
        sing_box_ns.rounds.push_back(time_per_call(documents, sing_box));
        start_ns.rounds.push_back(time_per_call(starts, process_start));
        xray_ns.rounds.push_back(time_per_call(documents, xray));
        sing_box_only_ns.rounds.push_back(time_per_call(documents, sing_box_only));
        sing_box_ratio.rounds.push_back(sing_box_ns.rounds.back() / start_ns.rounds.back());
        xray_ratio.rounds.push_back(xray_ns.rounds.back() / start_ns.rounds.back());
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (failed) {
        fmt::print(stderr, "a document or a process start failed\n");
        return 1;
    }

    auto line = [](const char* what, const Figure& figure, double scale, const char* unit) {
        fmt::print("{:<46} {:10.3f} {}  (spread {:.3f} to {:.3f})\n", what, figure.median() / scale, unit,
            figure.low() / scale, figure.high() / scale);
    };
    fmt::print("{} rounds; per round {} documents of each kind and {} starts of {}; medians\n", rounds, documents,
        starts, true_program);
    fmt::print("sing-box document: {} targets, {} patterns, {} bytes; Xray document: {} bytes\n", targets.size(),
        patterns, sing_box_bytes, xray_bytes);
    line("sing-box document, 64 targets (translate+build+text)", sing_box_ns, 1e3, "us");
    line("  of which the document alone (build+text)", sing_box_only_ns, 1e3, "us");
    line("Xray system document (translate+build+text)", xray_ns, 1e3, "us");
    line("fork+exec+wait of true", start_ns, 1e3, "us");
    line("ratio sing-box document / process start", sing_box_ratio, 1, "");
    line("ratio Xray document / process start", xray_ratio, 1, "");
    return 0;
}
