// What the health watchdog costs while connected: the dev host with the page
// open in Chromium (polling as it does), the stand-in controller connected and
// healthy loopback connectivity endpoints; the process's CPU time over the
// given minutes, as a share of one core, sampled every minute.
//
//   TOVALK_BIN=build/release/src/app/tovalk-vpn node bench/connection/watchdog_cpu.mjs [MINUTES]
import { readFile } from 'node:fs/promises';
import { launchBrowser } from '../../tests/e2e/support/browser.mjs';
import { connectableHost } from '../../tests/e2e/support/connectable.mjs';
import { startProvider } from '../../tests/e2e/support/provider.mjs';

const minutes = Number(process.argv[2] ?? 10);
const TICKS = 100; // USER_HZ on Linux

async function cpuSeconds(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS; // utime + stime
}

const provider = await startProvider();
const world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(world.host.url);
  await page.getByRole('button', { name: 'Подключить', exact: true }).click();
  await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });

  const shares = [];
  let cpu = await cpuSeconds(world.host.pid);
  let wall = performance.now();
  const first = { cpu, wall };
  for (let minute = 1; minute <= minutes; minute++) {
    await new Promise((resolve) => setTimeout(resolve, 60_000));
    const nowCpu = await cpuSeconds(world.host.pid);
    const nowWall = performance.now();
    shares.push((nowCpu - cpu) / ((nowWall - wall) / 1000));
    cpu = nowCpu;
    wall = nowWall;
  }
  const total = (cpu - first.cpu) / ((wall - first.wall) / 1000);
  const sorted = [...shares].sort((a, b) => a - b);
  const pct = (x) => `${(100 * x).toFixed(3)} %`;
  const journal = await readFile(`${world.runtime}/health-events.jsonl`, 'utf8').catch(() => '');
  console.log(`connected for ${minutes} min: ${pct(total)} of one core in all`);
  console.log(`per minute: median ${pct(sorted[Math.floor(sorted.length / 2)])}, ${pct(sorted[0])}–${pct(sorted.at(-1))}`);
  console.log(`journal records while measuring: ${journal.split('\n').filter(Boolean).length}`);
  if (!(await page.locator('.status-pill.connected').count())) throw new Error('the session did not stay connected');
} finally {
  await browser.close();
  await world.stop();
  await provider.stop();
}
