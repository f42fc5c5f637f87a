// Soak: the dev host with the page open in Chromium (polling as it does), the
// stand-in controller connected and the health watchdog ticking against
// healthy loopback endpoints, for the given minutes. The product process's
// resident memory, open descriptors, threads and CPU share are sampled at the
// start, every minute and at the end; the table is printed with a verdict on
// what grew.
//
//   TOVALK_BIN=build/release/src/app/tovalk-vpn node bench/soak.mjs [MINUTES]
//
// Verdict: a figure "grew" when the median of the last third of the samples is
// above the median of the first third (after the first minute, which warms
// up) by more than its allowance: 10 % and 2 MiB of RSS, 2 descriptors,
// 2 threads. Exits 1 when anything grew or the session dropped.
import { readdir, readFile } from 'node:fs/promises';
import { launchBrowser } from '../tests/e2e/support/browser.mjs';
import { connectableHost } from '../tests/e2e/support/connectable.mjs';
import { startProvider } from '../tests/e2e/support/provider.mjs';
import { median } from './support/median.mjs';

const minutes = Number(process.argv[2] ?? 30);
if (!(minutes >= 1)) throw new Error('usage: node bench/soak.mjs [MINUTES >= 1]');
const TICKS = 100; // USER_HZ on Linux

async function sample(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return {
    wall: performance.now(),
    cpu: (Number(fields[11]) + Number(fields[12])) / TICKS, // utime + stime, seconds
    rssKiB: field('VmRSS'),
    fds: (await readdir(`/proc/${pid}/fd`)).length,
    threads: field('Threads'),
  };
}


const provider = await startProvider();
const world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
const browser = await launchBrowser();
let failed = false;
try {
  const page = await browser.context.newPage();
  await page.goto(world.host.url);
  await page.getByRole('button', { name: 'Подключить', exact: true }).click();
  await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });

  const pid = world.host.pid;
  const samples = [await sample(pid)];
  const deadline = samples[0].wall + minutes * 60_000;
  while (performance.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, Math.min(60_000, deadline - performance.now())));
    samples.push(await sample(pid));
  }

  console.log(`soak: ${minutes} min connected, page open, pid ${pid}`);
  console.log('minute    RSS MiB    fds  threads  CPU % of one core (since previous)');
  samples.forEach((s, i) => {
    const prev = samples[Math.max(0, i - 1)];
    const share = i === 0 ? '' : ((100 * (s.cpu - prev.cpu)) / ((s.wall - prev.wall) / 1000)).toFixed(2);
    const minute = ((s.wall - samples[0].wall) / 60_000).toFixed(1);
    console.log(
      `${minute.padStart(6)} ${(s.rssKiB / 1024).toFixed(1).padStart(10)} ${String(s.fds).padStart(6)} ` +
        `${String(s.threads).padStart(8)}  ${share.padStart(8)}`,
    );
  });
  const first = samples[0];
  const last = samples.at(-1);
  const overall = (100 * (last.cpu - first.cpu)) / ((last.wall - first.wall) / 1000);
  console.log(`CPU over the whole run: ${overall.toFixed(2)} % of one core`);

  const settled = samples.length > 3 ? samples.slice(1) : samples;
  const third = Math.max(1, Math.floor(settled.length / 3));
  const early = settled.slice(0, third);
  const late = settled.slice(-third);
  const checks = [
    ['RSS', (s) => s.rssKiB, (a, b) => b - a > Math.max(2048, 0.1 * a), (v) => `${(v / 1024).toFixed(1)} MiB`],
    ['descriptors', (s) => s.fds, (a, b) => b - a > 2, String],
    ['threads', (s) => s.threads, (a, b) => b - a > 2, String],
  ];
  const grew = [];
  for (const [name, pick, grows, show] of checks) {
    const a = median(early.map(pick));
    const b = median(late.map(pick));
    console.log(`${name}: ${show(a)} early, ${show(b)} late (start ${show(pick(first))}, end ${show(pick(last))})`);
    if (grows(a, b)) grew.push(name);
  }
  const connected = (await page.locator('.status-pill.connected').count()) > 0;
  if (!connected) console.log('the session did not stay connected');
  console.log(grew.length ? `verdict: grew: ${grew.join(', ')}` : 'verdict: nothing grew');
  failed = grew.length > 0 || !connected;
} finally {
  await browser.close();
  await world.stop();
  await provider.stop();
}
process.exit(failed ? 1 : 0);
