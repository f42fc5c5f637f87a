#!/bin/sh
# Runs the share-link benchmark and Node's URL parser over the same 1 MiB body and prints both
# times per line and their ratio. The two sides take turns for a few rounds and the median of the
# per-round ratios is reported, so that a busy machine slows both sides alike.
#   run.sh PATH/TO/bench_share_links [node] [rounds]
set -eu
bench=$1
node=${2:-node}
rounds=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --body-out="$work/body.txt" --benchmark_filter=NONE >/dev/null 2>&1
round=1
while [ "$round" -le "$rounds" ]; do
    "$bench" --benchmark_format=json --benchmark_min_time=1 >"$work/ours.$round.json"
    "$node" "$here/node_url.mjs" "$work/body.txt" 1 >"$work/node.$round.json"
    round=$((round + 1))
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
full, url_only, peer, lines, servers = [], [], [], 0, 0
for r in range(1, rounds + 1):
    ours = {b["name"]: b for b in json.load(open(f"{work}/ours.{r}.json"))["benchmarks"]}
    node = json.load(open(f"{work}/node.{r}.json"))
    full.append(ours["BM_ParseBody"]["time_per_line"] * 1e9)
    url_only.append(ours["BM_UrlAndQueryOnly"]["time_per_line"] * 1e9)
    peer.append(node["ns_per_line"])
    lines, servers = node["lines"], int(ours["BM_ParseBody"]["servers"])
def show(values, digits):
    return f"{statistics.median(values):8.{digits}f}  ({min(values):.{digits}f}-{max(values):.{digits}f})"
print(f"body: {lines} lines, {servers} servers; {rounds} rounds, median (lowest-highest)")
print(f"ours, full parse and validation:  {show(full, 1)} ns/line")
print(f"ours, URL + query decoding only:  {show(url_only, 1)} ns/line")
print(f"Node URL + URLSearchParams:       {show(peer, 1)} ns/line")
print(f"ratio full parse / Node:          {show([f / p for f, p in zip(full, peer)], 2)}  (below 1: faster than Node)")
print(f"ratio URL only / Node:            {show([u / p for u, p in zip(url_only, peer)], 2)}")
PY
