// The `diagnostics` command with a health journal of just over 1 MiB and a
// full older generation beside it (the most the rotation leaves), and a stored
// subscription of 128 servers whose secrets the redactor must know, on a fake
// Mac (tests/fixtures/macos/make_root.py) with the shipped controller script
// and a ready file naming a live controller. Measured per round, alternating:
//   command  the whole command body: files, the controller's status query
//            (the shipped script under /bin/sh), the journal tail and the
//            redaction
//   changed  the same right after the subscription file was written anew,
//            so that its secrets are read and the redactor built again
//   tail     reading the journal alone: the last 200 records of both files
//   peer     what a plain reader would do: read both files whole and parse
//            every line, then keep the last 200
// Prints median and min–max of each, in milliseconds.
//
// Run: bench_diagnostics [ROUNDS]   (default 25)

#include "app/diagnostics.h"
#include "base/process.h"
#include "bench/support/spread.h"
#include "connection/journal.h"
#include "connection/journal_reader.h"
#include "controller/controller_files.h"
#include "platform/app.h"
#include "subscription/share_links.h"
#include "subscription/store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::Spread;
using bench::spread;

template <class Work> double time_ms(Work&& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Records like the watchdog's, until the file holds at least `bytes`.
void write_journal(const fs::path& file, std::size_t bytes, std::int64_t first_ts)
{
    std::ofstream out(file, std::ios::binary);
    std::size_t written = 0;
    for (std::int64_t ts = first_ts; written < bytes; ++ts) {
        nlohmann::json record = { { "ts", ts }, { "event", ts % 7 == 0 ? "probe-failed" : "probe" },
            { "server", "🇫🇮 Финляндия · Хельсинки" }, { "gstatic", ts % 7 != 0 }, { "cloudflare", true } };
        if (ts % 7 == 0)
            record["detail"] = "consecutive_failures=1";
        std::string line = record.dump() + "\n";
        out << line;
        written += line.size();
    }
}

std::vector<connection::JournalRecord> plain_reader(const fs::path& dir)
{
    std::vector<connection::JournalRecord> all;
    for (auto name : { connection::PREVIOUS_JOURNAL_FILE, connection::JOURNAL_FILE }) {
        std::ifstream in(dir / name, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (auto record = connection::parse_journal_line(line))
                all.push_back(std::move(*record));
    }
    std::reverse(all.begin(), all.end());
    all.resize(std::min<std::size_t>(all.size(), connection::JOURNAL_RECENT_LIMIT));
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
    const fs::path fixtures = TOVALK_FIXTURES_DIR;
    char pattern[] = "/tmp/tovalk-bench-diagnostics-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const fs::path mac = root / "mac";
    auto laid_out = base::run("/usr/bin/python3",
        { (fixtures / "macos" / "make_root.py").string(), mac.string(), (root / "resources").string(), "--shell",
            "sh" });
    if (!laid_out || !laid_out->status.success()) {
        std::fprintf(stderr, "could not lay out the fake Mac\n");
        return 1;
    }

    platform::Settings settings = platform::default_settings();
    settings.resource_dir = root / "resources";
    settings.data_dir = root / "data";
    settings.local_data_dir = root / "data";
    settings.tools.ps = mac / "bin" / "ps";
    platform::App app = platform::Builder(settings).build();

    std::string body;
    for (int i = 1; i <= 128; ++i)
        body += "hy2://pass-" + std::to_string(i) + "-secret@host-" + std::to_string(i)
            + ".example.net:" + std::to_string(20000 + i) + "?sni=host-" + std::to_string(i) + ".example.net#Server%20"
            + std::to_string(i) + "\n";
    auto parsed = subscription::parse_servers_with_skips(body);
    subscription::StoredSubscription stored;
    stored.subscription_url = "https://provider.example/sub/abcdef?token=0123456789";
    stored.servers = parsed->servers;
    stored.selected_server_id = stored.servers.front().id;
    if (!subscription::write_stored(app.handle(), stored)) {
        std::fprintf(stderr, "could not store the subscription\n");
        return 1;
    }

    const fs::path runtime = root / "data" / "runtime";
    fs::create_directories(runtime);
    // A controller serves this client: the bench's parent process stands in.
    std::ofstream(runtime / controller::READY_FILE) << ::getpid() << ' ' << ::getppid() << '\n';
    write_journal(runtime / connection::PREVIOUS_JOURNAL_FILE, connection::JOURNAL_ROTATE_BYTES, 1'700'000'000);
    write_journal(runtime / connection::JOURNAL_FILE, connection::JOURNAL_ROTATE_BYTES + 100, 1'700'100'000);
    std::printf("journal %ju bytes, older generation %ju bytes, %zu servers\n",
        std::uintmax_t(fs::file_size(runtime / connection::JOURNAL_FILE)),
        std::uintmax_t(fs::file_size(runtime / connection::PREVIOUS_JOURNAL_FILE)), stored.servers.size());

    std::vector<double> command, changed, tail, peer;
    std::size_t sink = 0;
    auto run_command = [&] {
        auto result = app::diagnostics(app.handle());
        if (!result || !result->controller_serving || result->connected != false) {
            std::fprintf(stderr, "unexpected answer: %s\n",
                result ? result->to_json().dump().c_str() : result.error().message.c_str());
            std::exit(1);
        }
        sink += result->records.size();
    };
    for (int round = 0; round < rounds; ++round) {
        command.push_back(time_ms(run_command));
        if (!subscription::write_stored(app.handle(), stored)) {
            std::fprintf(stderr, "could not store the subscription\n");
            return 1;
        }
        changed.push_back(time_ms(run_command));
        tail.push_back(time_ms([&] { sink += connection::read_recent_journal(runtime).size(); }));
        peer.push_back(time_ms([&] { sink += plain_reader(runtime).size(); }));
    }
    for (auto [name, values] : { std::pair { "command", command }, std::pair { "changed", changed },
             std::pair { "tail", tail }, std::pair { "peer", peer } }) {
        Spread s = spread(values);
        std::printf("%-8s median %.2f ms (%.2f–%.2f), %d rounds\n", name, s.median, s.low, s.high, rounds);
    }
    std::printf("(%zu records read)\n", sink);
    fs::remove_all(root);
    return 0;
}
