#!/bin/sh
# Update benchmarks on a 100 MiB package of random bytes, signed with the
# minisign tool at run time:
#  1. `verify` against `minisign -Vm` on the same file: the two take turns for
#     a few rounds; the median of the per-round time ratios and its spread,
#     once with the file read into memory counted and once for the check
#     alone (after a download the package is already in memory).
#  2. Peak memory of a download from a loopback HTTPS server: the growth of
#     peak resident memory over the package size, for receive_package and,
#     in the same run, for a body collected in a plain growing std::string.
#   run.sh PATH/TO/bench_updates [rounds]
set -eu
bench=$1
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../tests/fixtures
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
mkdir -p "$work/server/files"
head -c 104857600 /dev/urandom >"$work/server/files/package.tar.gz"
minisign -S -s "$work/key.sec" -m "$work/server/files/package.tar.gz" -x "$work/package.minisig" -t "tovalk-vpn 1.0.0" >/dev/null

# The loopback server prints its ports on its first line; it ends when its
# standard input (a FIFO we hold open) closes or on SIGTERM.
mkfifo "$work/in" "$work/ports"
python3 "$fixtures/https/server.py" "$work/server" <"$work/in" >"$work/ports" &
server_pid=$!
exec 3>"$work/in"
read -r ports <"$work/ports"
https_port=$(printf '%s' "$ports" | python3 -c 'import json,sys; print(json.load(sys.stdin)["https"])')
url="https://127.0.0.1:$https_port/files/package.tar.gz"

round=1
while [ "$round" -le "$rounds" ]; do
    "$bench" verify "$work/server/files/package.tar.gz" "$work/package.minisig" "$work/key.pub" >"$work/ours.$round.json"
    python3 - "$work" "$round" <<'PY'
import json, subprocess, sys, time
work, round_ = sys.argv[1], sys.argv[2]
started = time.monotonic()
subprocess.run(["minisign", "-Vm", f"{work}/server/files/package.tar.gz", "-x", f"{work}/package.minisig",
                "-p", f"{work}/key.pub", "-q"], check=True)
json.dump({"seconds": time.monotonic() - started}, open(f"{work}/peer.{round_}.json", "w"))
PY
    "$bench" download "$url" "$work/server/ca.pem" ours >"$work/rss-ours.$round.json"
    "$bench" download "$url" "$work/server/ca.pem" string >"$work/rss-string.$round.json"
    round=$((round + 1))
done
exec 3>&-

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
load = lambda name, r: json.load(open(f"{work}/{name}.{r}.json"))
ours = [load("ours", r)["seconds"] for r in range(1, rounds + 1)]
check_only = [load("ours", r)["check_seconds"] for r in range(1, rounds + 1)]
peer = [load("peer", r)["seconds"] for r in range(1, rounds + 1)]
ratios = [o / p for o, p in zip(ours, peer)]
check_ratios = [c / p for c, p in zip(check_only, peer)]
rss = [load("rss-ours", r) for r in range(1, rounds + 1)]
rss_string = [load("rss-string", r) for r in range(1, rounds + 1)]
held = [r["peak_growth"] / r["bytes"] for r in rss]
held_string = [r["peak_growth"] / r["bytes"] for r in rss_string]
med = statistics.median
print(f"package: {rss[0]['bytes']} bytes; {rounds} rounds, medians (min-max)")
print(f"verify (read + check):   {med(ours):.3f} s ({min(ours):.3f}-{max(ours):.3f})")
print(f"verify, check only:      {med(check_only):.3f} s ({min(check_only):.3f}-{max(check_only):.3f})")
print(f"minisign -Vm:            {med(peer):.3f} s ({min(peer):.3f}-{max(peer):.3f})")
print(f"ratio verify / minisign: {med(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})  (below 1: faster)")
print(f"ratio check only / minisign: {med(check_ratios):.2f} ({min(check_ratios):.2f}-{max(check_ratios):.2f})"
      "  (the package is already in memory after a download)")
print(f"download peak RSS growth / package size, receive_package: {med(held):.2f} ({min(held):.2f}-{max(held):.2f})")
print(f"download peak RSS growth / package size, std::string:     {med(held_string):.2f} ({min(held_string):.2f}-{max(held_string):.2f})")
PY
