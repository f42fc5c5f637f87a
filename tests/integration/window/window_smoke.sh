#!/usr/bin/env bash
# Smoke test of the window under Xvfb (run through `xvfb-run -a`):
# the window is titled "Tovalk VPN", opens at 1060×780, cannot be made
# smaller than 760×620, loads the embedded page, and the page's first
# command is answered (seen through --trace-ipc).
#
#   window_smoke.sh PROGRAM [ARGUMENT...]
set -u
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
printf '{"data_dir": "%s/data"}\n' "$work" > "$work/profile.json"

fail() { echo "FAIL: $*"; echo "--- application output:"; cat "$work/stderr"; exit 1; }

"$@" --trace-ipc --dev-profile "$work/profile.json" 2> "$work/stderr" &
pid=$!

window=""
for _ in $(seq 300); do
  window=$(xdotool search --name '^Tovalk VPN$' 2>/dev/null | head -n1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the application ended before its window appeared"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"Tovalk VPN\" within 30 s"

size() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
wait_size() { # wanted
  for _ in $(seq 50); do [ "$(size)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
wait_size 1060x780 || fail "window is $(size), wanted 1060x780"

xdotool windowsize "$window" 300 200
wait_size 760x620 || fail "shrunk to $(size), wanted the minimum 760x620"
xdotool windowsize "$window" 1300 900
wait_size 1300x900 || fail "grown to $(size), wanted 1300x900 (the window must stay resizable)"

answered=""
for _ in $(seq 300); do
  answered=$(grep -m1 -E '^ipc: [a-z_]+ 200$' "$work/stderr")
  [ -n "$answered" ] && break
  sleep 0.1
done
[ -n "$answered" ] || fail "the page answered no command within 30 s"

kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
echo "window $window: 1060x780, minimum 760x620, first answer: $answered"
