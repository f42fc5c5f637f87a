#!/bin/sh
# Runs the share-link benchmark and Node's URL parser over the same 1 MiB body in one go and
# prints both times per line and their ratio.
#   run.sh PATH/TO/bench_share_links [node]
set -eu
bench=$1
node=${2:-node}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --body-out="$work/body.txt" --benchmark_format=json --benchmark_min_time=2 >"$work/ours.json"
"$node" "$here/node_url.mjs" "$work/body.txt" 2 >"$work/node.json"

python3 - "$work/ours.json" "$work/node.json" <<'PY'
import json, sys
ours = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
node = json.load(open(sys.argv[2]))
full = ours["BM_ParseBody"]["time_per_line"] * 1e9
url_only = ours["BM_UrlAndQueryOnly"]["time_per_line"] * 1e9
peer = node["ns_per_line"]
print(f"body: {node['lines']} lines, {int(ours['BM_ParseBody']['servers'])} servers")
print(f"ours, full parse and validation:  {full:8.1f} ns/line")
print(f"ours, URL + query decoding only:  {url_only:8.1f} ns/line")
print(f"Node URL + URLSearchParams:       {peer:8.1f} ns/line")
print(f"ratio full parse / Node:          {full / peer:8.2f}  (below 1 means faster than Node)")
print(f"ratio URL only / Node:            {url_only / peer:8.2f}")
PY
