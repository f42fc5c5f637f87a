// The catalogue's own work on a listing of 2,000 processes (ps-2000.txt, see
// make_listing.py): the UTF-8 check, the Codex lines, counting, building and
// sorting — everything list_running_apps does on the dispatch thread except
// waiting for id, ps and lsof. Beside it, one start of /bin/true through the
// same child-process wrapper: the least that any one of those programs costs.
// run.sh alternates the two for a few rounds and prints medians and spread.

#include "base/process.h"
#include "targets/running_apps.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string read_listing()
{
    std::ifstream file(TOVALK_BENCH_LISTING, std::ios::binary);
    std::string text { std::istreambuf_iterator<char>(file), {} };
    if (text.empty())
        std::abort();
    return text;
}

void BM_CatalogueOf2000Processes(benchmark::State& state)
{
    const std::string listing = read_listing();
    base::ProcessOutput ps;
    ps.status.code = 0;
    ps.standard_output = listing;
    // lsof's answer, as recorded, for each process that ps shows as "codex".
    const targets::CodexLookup lookup = [](std::uint32_t) -> std::optional<std::string> {
        return std::string("/opt/homebrew/Caskroom/codex/0.46.0/bin/codex");
    };

    std::size_t entries = 0;
    for (auto _ : state) {
        if (!targets::check_ps_output(ps))
            std::abort();
        auto catalogue = targets::catalogue_from_listing(ps.standard_output, lookup);
        entries = catalogue.size();
        benchmark::DoNotOptimize(catalogue);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["lines"] = 2000;
}
BENCHMARK(BM_CatalogueOf2000Processes)->Unit(benchmark::kMicrosecond);

void BM_OneProcessStart(benchmark::State& state)
{
    for (auto _ : state) {
        auto output = base::run("/bin/true", {});
        if (!output || !output->status.success())
            std::abort();
    }
}
BENCHMARK(BM_OneProcessStart)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
