// How long `make demo`'s run step takes to print a usable dev-host URL (the
// build already done): the whole world is made (certificate, signed update
// package, profile) and the application started. In the same run, taking
// turns, the plain dev host of `make run` is started as the peer, so the
// world's own share can be told from a loaded machine's.
//
//   node bench/demo/startup.mjs build/debug/src/app/tovalk-vpn [ROUNDS]
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { median } from '../support/median.mjs';

const binary = path.resolve(process.argv[2] ?? 'build/debug/src/app/tovalk-vpn');
const rounds = Number(process.argv[3] ?? 5);
const RUN = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'demo', 'run.mjs');
const URL_LINE = /^\s*http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/;

/** Seconds from the start of `command` to its first URL line; then it is stopped and awaited. */
async function timeToUrl(command, args, home) {
  // The plain dev host keeps its folders under a throw-away home, not the user's.
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'share'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const begun = performance.now();
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const seconds = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL within 120 s from ${command}`)), 120_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (!URL_LINE.test(line)) return;
      clearTimeout(timer);
      resolve((performance.now() - begun) / 1000);
    });
    exited.then(() => reject(new Error(`${command} ended before printing a URL`)));
  });
  child.kill('SIGINT');
  const stopped = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 30_000))]);
  if (!stopped) {
    child.kill('SIGKILL');
    throw new Error(`${command} did not stop within 30 s of Ctrl+C`);
  }
  return seconds;
}

const spread = (values) => `${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)} s`;

const demo = [];
const plain = [];
const home = await mkdtemp(path.join(tmpdir(), 'tovalk-bench-home-'));
for (let round = 0; round < rounds; round++) {
  plain.push(await timeToUrl(binary, ['--dev-host'], home));
  demo.push(await timeToUrl(process.execPath, [RUN, binary], home));
  console.error(`round ${round + 1}: demo ${demo.at(-1).toFixed(2)} s, plain dev host ${plain.at(-1).toFixed(2)} s`);
}
await rm(home, { recursive: true, force: true });
console.log(`make demo run step to the printed URL: median ${median(demo).toFixed(2)} s (${spread(demo)}, ${rounds} rounds)`);
console.log(`plain dev host (make run) to its URL: median ${median(plain).toFixed(2)} s (${spread(plain)})`);
console.log(`the demo world's own share: median ${(median(demo) - median(plain)).toFixed(2)} s`);
