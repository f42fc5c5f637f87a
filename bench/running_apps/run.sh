#!/bin/sh
# Runs the catalogue benchmark and the process-start benchmark in turns for a
# few rounds and prints the median of each with its spread (lowest and
# highest round), and the median ratio of the two. On a busy machine the
# catalogue's CPU time is the steadier figure; both are printed.
#   run.sh PATH/TO/bench_running_apps [rounds]
set -eu
bench=$1
rounds=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

round=1
while [ "$round" -le "$rounds" ]; do
    "$bench" --benchmark_filter=BM_CatalogueOf2000Processes --benchmark_min_time=0.5 \
        --benchmark_format=json >"$work/catalogue.$round.json"
    "$bench" --benchmark_filter=BM_OneProcessStart --benchmark_min_time=0.5 \
        --benchmark_format=json >"$work/start.$round.json"
    round=$((round + 1))
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def times(name, kind="real_time"):
    out = []
    for r in range(1, rounds + 1):
        b = json.load(open(f"{work}/{name}.{r}.json"))["benchmarks"][0]
        out.append(b[kind])  # microseconds
    return out, b
catalogue, sample = times("catalogue")
catalogue_cpu, _ = times("catalogue", "cpu_time")
start, _ = times("start")
med = statistics.median
print(f"{rounds} rounds, catalogue and process start in turns; {int(sample['entries'])} entries from 2000 lines")
print(f"catalogue of 2000 processes (no child programs): median {med(catalogue) / 1000:.3f} ms, "
      f"spread {min(catalogue) / 1000:.3f}-{max(catalogue) / 1000:.3f} ms")
print(f"  the same, CPU time of this thread:             median {med(catalogue_cpu) / 1000:.3f} ms, "
      f"spread {min(catalogue_cpu) / 1000:.3f}-{max(catalogue_cpu) / 1000:.3f} ms")
print(f"one start of /bin/true:                          median {med(start) / 1000:.3f} ms, "
      f"spread {min(start) / 1000:.3f}-{max(start) / 1000:.3f} ms")
print(f"ratio catalogue / one process start:             {med([c / s for c, s in zip(catalogue, start)]):.2f}")
PY
