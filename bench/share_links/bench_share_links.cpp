// Parsing a 1 MiB subscription body: 128 valid links of the three supported kinds and, around
// them, lines of other schemes and links that validation refuses. Reported per line so the
// figure can be set beside Node's URL parser on the same lines (node_url.mjs, run.sh).
//
//   bench_share_links [--body-out=FILE] [benchmark flags]
// writes the body to FILE first when asked, for the Node side to read.

#include "base/url/form_urlencoded.h"
#include "base/url/url.h"
#include "subscription/share_links.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Builds one subscription text in memory and times two ways through it: the full import parse, and
// the bare URL and query parse. body() mixes lines from valid_link() and other_link() once and
// keeps the result, so both benchmarks, line_count() and the file written for --body-out work on
// the same bytes. Both benchmarks count lines as their items, which makes their time_per_line
// figures comparable. main() handles its own flag first and leaves the remaining arguments to the
// benchmark library.
constexpr std::size_t BODY_BYTES = 1 << 20;
constexpr std::size_t VALID_LINKS = 128;

// The three forms take turns by n % 3, so n = 0 to 127 gives 43, 43 and 42 links. n also goes into
// the user part, the host and the name, so no two links are equal.
std::string valid_link(std::size_t n)
{
    const std::string uuid = fmt::format("b831381d-6324-4d53-ad4f-{:012x}", 0x8cda48b30000 + n);
    switch (n % 3) {
    case 0:
        return fmt::format("vless://{}@de{}.example.net:443?encryption=none&security=reality&sni=www.example.com"
                           "&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2"
                           "&type=tcp&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20{}",
            uuid, n, n);
    case 1:
        return fmt::format("vless://{}@cdn{}.example.net:8443?security=tls&type=xhttp&sni=cdn.example.net"
                           "&alpn=h2%2Chttp%2F1.1&mode=packet-up&path=%2Fapi%2Fv{}&host=cdn.example.net"
                           "&extra=%7B%22scMaxEachPostBytes%22%3A1000000%7D#Netherlands%20{}",
            uuid, n, n, n);
    default:
        return fmt::format("hy2://p4ssw0rd-{}@hy{}.example.net:8443/?sni=hy.example.net&obfs=salamander"
                           "&obfs-password=m4sk&insecure=0#%D0%A4%D0%B8%D0%BD%D0%BB%D1%8F%D0%BD%D0%B4%D0%B8%D1%8F%20{}",
            n, n, n);
    }
}

// Lines that yield no server: other protocols, and supported ones that validation refuses at
// different steps.
std::string other_link(std::size_t n)
{
    // Padding to twelve hex digits keeps the last group of the UUID at full length: n = 26 gives
    // 00000000001a.
    const std::string uuid = fmt::format("0f1e2d3c-4b5a-6978-8796-{:012x}", n);
    // Cases 0 to 2 use schemes that valid_link() never produces. The others share its schemes, so
    // they can be told apart only by what follows the scheme.
    switch (n % 8) {
    case 0:
        return fmt::format(
            "trojan://secret{}@tr{}.example.net:443?security=tls&sni=tr.example.net#Trojan%20{}", n, n, n);
    case 1:
        // n % 10 appends a single digit, so the user part keeps its length as n grows: n = 17
        // appends 7.
        return fmt::format("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ{}@ss{}.example.net:8388#Shadowsocks%20{}", n % 10, n, n);
    case 2:
        return fmt::format(
            "vmess://eyJ2IjoiMiIsInBzIjoiVk1lc3MiLCJhZGQiOiJ2bXtzfS5leGFtcGxlLm5ldCIsInBvcnQiOiI0NDMi{}", n);
    case 3:
        return fmt::format("vless://{}@in{}.example.net:443?security=reality&sni=www.example.com&pbk=KEY&insecure=1"
                           "#Insecure%20{}",
            uuid, n, n);
    case 4:
        return fmt::format(
            "vless://{}@ws{}.example.net:443?security=tls&type=ws&sni=ws.example.net&path=%2Fws#WS%20{}", uuid, n, n);
    case 5:
        return fmt::format(
            "vless://not-a-uuid-{}@bad{}.example.net:443?security=reality&sni=s&pbk=k#Bad%20{}", n, n, n);
    case 6:
        return fmt::format("hy2://pw{}@hp{}.example.net:443?mport=20000-30000&sni=hp.example.net#Ports%20{}", n, n, n);
    default:
        return fmt::format("vless://{}@xf{}.example.net:443?security=reality&type=xhttp&flow=xtls-rprx-vision"
                           "&sni=www.example.com&pbk=KEY#Flow%20{}",
            uuid, n, n);
    }
}

const std::string& body()
{
    // The lambda runs on the first call only. Later calls return the same string, which lives
    // until the program ends.
    static const std::string text = [] {
        std::vector<std::string> others;
        std::size_t size = 0;
        std::vector<std::string> valid;
        for (std::size_t i = 0; i < VALID_LINKS; ++i) {
            valid.push_back(valid_link(i));
            // The extra byte is the newline added when the lines are joined below.
            size += valid.back().size() + 1;
        }
        // The size limit is the loop's only way out. It stops at the first line that would pass
        // BODY_BYTES with its newline, so the body ends less than one such line short of 1 MiB and
        // never goes over.
        for (std::size_t i = 0;; ++i) {
            std::string line = other_link(i);
            if (size + line.size() + 1 > BODY_BYTES)
                break;
            size += line.size() + 1;
            others.push_back(std::move(line));
        }
        // Spread the valid links evenly through the body.
        std::string out;
        out.reserve(size);
        const std::size_t stride = others.size() / VALID_LINKS;
        std::size_t next_valid = 0;
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i % stride == 0 && next_valid < valid.size())
                out += valid[next_valid++] + "\n";
            out += others[i] + "\n";
        }
        return out;
    }();
    return text;
}

// Counts with the same splitter that feeds BM_UrlAndQueryOnly, once, as the body does not change.
std::size_t line_count()
{
    static const std::size_t count = subscription::subscription_lines(body()).size();
    return count;
}

// Everything the import does with a body: decoding, lines, parsing and validating every link.
void BM_ParseBody(benchmark::State& state)
{
    std::size_t servers = 0;
    for (auto _ : state) {
        auto parsed = subscription::parse_servers_with_skips(body());
        if (!parsed)
            state.SkipWithError("the body must parse");
        else
            servers = parsed->servers.size();
        // Keeps the compiler from dropping a result that nothing else reads in full.
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * line_count()));
    state.counters["lines"] = static_cast<double>(line_count());
    // The number from the last iteration, not a sum over iterations; read it against VALID_LINKS.
    state.counters["servers"] = static_cast<double>(servers);
    // kIsRate divides the lines by the seconds and kInvert turns that over into seconds per line:
    // 90000 lines in 0.09 s is a million per second, shown as 1 us.
    state.counters["time_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * line_count()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseBody)->Unit(benchmark::kMillisecond);

// Just the URL parser and the query decoding on every line: what Node's side does.
void BM_UrlAndQueryOnly(benchmark::State& state)
{
    // Split before the loop, so unlike in BM_ParseBody the splitting is not timed.
    const auto lines = subscription::subscription_lines(body());
    for (auto _ : state) {
        for (const std::string_view line : lines) {
            auto url = base::Url::parse(line);
            // A line without a query, such as the ss and vmess ones, still goes through the
            // decoder with empty text. A line the URL parser refuses skips the decoder but still
            // counts as an item.
            if (url)
                benchmark::DoNotOptimize(base::parse_form_urlencoded(url->query().value_or("")));
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.counters["time_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * lines.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_UrlAndQueryOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    constexpr std::string_view BODY_OUT = "--body-out=";
    // Starts at 0 so that the program name stays first in args, where Initialize expects it.
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The flag is kept out of args, so the library never sees it. The benchmarks still run
        // after the body is written.
        if (arg.starts_with(BODY_OUT)) {
            std::ofstream out(std::string(arg.substr(BODY_OUT.size())), std::ios::binary);
            out << body();
            if (!out) {
                fmt::print(stderr, "cannot write the body to {}\n", arg.substr(BODY_OUT.size()));
                return 1;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
