// Node's built-in WHATWG URL and URLSearchParams over the lines of a subscription body: the peer
// figure for bench_share_links. Prints one JSON object with the time per line in nanoseconds.
//
//   node node_url.mjs BODY_FILE [SECONDS]

import { readFileSync } from 'node:fs';

const [, , bodyFile, secondsArg] = process.argv;
const seconds = Number(secondsArg ?? 2);
// The same lines the client reads: split at line feeds, trimmed, empty ones dropped.
const lines = readFileSync(bodyFile, 'utf8')
  .split('\n')
  .map((line) => line.trim())
  .filter((line) => line.length > 0);

let sink = 0;
function parseAll() {
  for (const line of lines) {
    try {
      const url = new URL(line);
      const params = new URLSearchParams(url.search);
      for (const [key, value] of params) sink += key.length + value.length;
      sink += url.hostname.length + url.port.length + url.username.length + url.hash.length;
    } catch {
      sink += 1;
    }
  }
}

// Warm up so that the JIT has settled before timing.
const warmUntil = process.hrtime.bigint() + 500_000_000n;
while (process.hrtime.bigint() < warmUntil) parseAll();

// Timed in process CPU time, as Google Benchmark times the other side, so that a busy machine
// does not count time spent waiting for a core.
const cpuNanoseconds = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) * 1000;
};
let rounds = 0;
const start = cpuNanoseconds();
const stopAt = start + seconds * 1e9;
let now = start;
while (now < stopAt) {
  parseAll();
  rounds += 1;
  now = cpuNanoseconds();
}
const nsPerLine = (now - start) / (rounds * lines.length);
console.log(JSON.stringify({ lines: lines.length, rounds, ns_per_line: nsPerLine, sink: sink > 0 }));
