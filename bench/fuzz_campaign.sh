#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for MINUTES minutes each,
# JOBS targets at a time (default 1), and prints one row per target:
# executions, executions per second (of fuzzing time), coverage (cov: and ft: of the final
# stats line), corpus size and crashes.
#
#   bench/fuzz_campaign.sh MINUTES [JOBS]
#
# Build first: cmake --preset fuzz && cmake --build --preset fuzz.
# Each target starts from a scratch copy of its seeds (tests/fuzz/corpus/NAME);
# the seeds in the source tree are left as committed. A crash does not end a
# target's run: the input is kept and the target goes on for the rest of its
# time. Everything lands under OUT (default build/fuzz-campaign): per target
# the scratch corpus, the libFuzzer logs and artifacts/ with each crashing
# input. Copy a crashing input into the target's seed folder to keep it as a
# regression case.
#
# Environment: FUZZ_BUILD (default build/fuzz), OUT, MAX_LEN (default 4096),
# TARGETS (space-separated names, default every target found).
#
# Targets are found wherever they lie under the build's tests/fuzz, however
# deep. Without TARGETS the campaign refuses to start when a target the build
# declares (its "_smoke" test in CTest) has no binary, or when two binaries
# share a name: a campaign that silently leaves a parser out is worse than
# none.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 MINUTES [JOBS]" >&2
    exit 64
fi
minutes=$1
jobs=${2:-1}
case "$minutes$jobs" in
*[!0-9]*) echo "MINUTES and JOBS are whole numbers" >&2; exit 64 ;;
esac
[ "$jobs" -ge 1 ] || jobs=1

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build/fuzz}
out=${OUT:-$root/build/fuzz-campaign}
max_len=${MAX_LEN:-4096}
seconds=$((minutes * 60))

# Every fuzz target binary under the build's tests/fuzz, at any depth.
binaries() {
    [ -d "$build/tests/fuzz" ] || return 0
    find "$build/tests/fuzz" -path '*/CMakeFiles' -prune -o -type f -name 'fuzz_*' -perm -u+x -print
}

binary_of() {
    binaries | awk -v name="$1" -F/ '$NF == name' | head -n 1
}

if [ -n "${TARGETS:-}" ]; then
    read -r -a names <<<"$TARGETS"
else
    mapfile -t names < <(binaries | awk -F/ '{ print $NF }' | sort)
    if [ "${#names[@]}" -eq 0 ]; then
        echo "no fuzz targets under $build: build the fuzz preset first" >&2
        exit 1
    fi
    twice=$(printf '%s\n' "${names[@]}" | uniq -d)
    if [ -n "$twice" ]; then
        echo "fuzz campaign: more than one binary named ${twice//$'\n'/, }: remove the stale ones under $build/tests/fuzz" >&2
        exit 1
    fi
    # What the build declares, from CTest's own list of the smoke runs.
    declared=$(ctest --test-dir "$build" -N -L fuzz 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: \(fuzz_.*\)_smoke$/\1/p' | sort)
    if [ -z "$declared" ]; then
        echo "fuzz campaign: CTest in $build lists no fuzz targets: configure and build the fuzz preset" >&2
        exit 1
    fi
    missing=$(comm -23 <(printf '%s\n' "$declared") <(printf '%s\n' "${names[@]}"))
    if [ -n "$missing" ]; then
        echo "fuzz campaign: the build declares targets with no binary, which the campaign would leave out:" >&2
        while read -r name; do echo "  $name" >&2; done <<<"$missing"
        echo "build them first: cmake --build --preset fuzz" >&2
        exit 1
    fi
fi

# One target for the whole of its time. libFuzzer stops at the first crash,
# so the target is started again (on the grown corpus) until the time is up.
run_target() {
    local name=$1 bin dir start now left round=0
    bin=$(binary_of "$name")
    dir=$out/$name
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/logs"
    if [ -d "$root/tests/fuzz/corpus/$name" ]; then
        cp -r "$root/tests/fuzz/corpus/$name/." "$dir/corpus/"
    fi
    start=$(date +%s)
    left=$seconds
    while [ "$left" -gt 0 ]; do
        round=$((round + 1))
        "$bin" -max_total_time="$left" -max_len="$max_len" -print_final_stats=1 \
            -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/logs/run.$round.log" 2>&1 || true
        now=$(date +%s)
        left=$((seconds - (now - start)))
        # A run that ended early without leaving an input is broken, not crashing.
        if [ "$left" -gt 0 ] && ! grep -q '^artifact_prefix\|Test unit written to' "$dir/logs/run.$round.log"; then
            break
        fi
    done
    echo $(( $(date +%s) - start )) >"$dir/seconds"
}

echo "fuzz campaign: ${#names[@]} targets, $minutes min each, $jobs at a time, output in $out" >&2
mkdir -p "$out"
running=0
for name in "${names[@]}"; do
    if [ -z "$(binary_of "$name")" ]; then
        echo "no binary for $name" >&2
        exit 1
    fi
    run_target "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

python3 - "$out" "${names[@]}" <<'PY'
import glob, os, re, sys

out, names = sys.argv[1], sys.argv[2:]
stats = re.compile(r"^#(\d+)\s+(?:DONE|pulse|NEW|REDUCE|INITED)\s.*?cov: (\d+) ft: (\d+)(?: corp: (\d+)/)?")
print(f"{'target':28} {'executions':>12} {'exec/s':>9} {'cov':>6} {'ft':>7} {'corpus':>7} {'crashes':>8}")
total_crashes = 0
for name in names:
    d = os.path.join(out, name)
    executions = 0
    fuzzing_seconds = 0
    cov = ft = 0
    for log in sorted(glob.glob(os.path.join(d, "logs", "run.*.log")), key=lambda p: int(p.split(".")[-2])):
        last_runs = 0
        for line in open(log, errors="replace"):
            m = stats.match(line)
            if m:
                last_runs = int(m.group(1))
                cov, ft = max(cov, int(m.group(2))), max(ft, int(m.group(3)))
            m = re.match(r"^stat::number_of_executed_units:\s+(\d+)", line)
            if m:
                last_runs = int(m.group(1))
            m = re.match(r"^Done \d+ runs in (\d+) second", line)
            if m:
                fuzzing_seconds += int(m.group(1))
        executions += last_runs
    # The fuzzing time libFuzzer reports; a run cut short by a crash reports
    # none, and then the wall time of the whole target counts.
    if fuzzing_seconds == 0:
        try:
            fuzzing_seconds = int(open(os.path.join(d, "seconds")).read())
        except OSError:
            pass
    seconds = max(1, fuzzing_seconds)
    corpus = len(os.listdir(os.path.join(d, "corpus")))
    crashes = len([f for f in os.listdir(os.path.join(d, "artifacts"))
                   if f.split("-")[0] in ("crash", "leak", "timeout", "oom")])
    total_crashes += crashes
    print(f"{name:28} {executions:>12} {executions // seconds:>9} {cov:>6} {ft:>7} {corpus:>7} {crashes:>8}")
print(f"crashing inputs: {total_crashes} (under {out}/*/artifacts)")
PY
