// How often the page redraws while nothing changes: the dev host with a
// stored subscription, the page open in headless Chromium, first
// disconnected, then connected through the stand-in controller and cores.
// Each minute is one round. Per minute it reports:
//   - redraws: the page's state changes, each of which redraws every screen
//     that shows the state (read from the counter the page exposes when its
//     address carries "countRenders");
//   - poll answers: the status, offer and update answers the page received,
//     plus its 60 clock ticks. Before the page compared what its polls bring,
//     each of these was a redraw, so this is the figure the page had before.
// Target: 0 redraws a minute disconnected, 60 connected (the connection time
// shown to the second), whatever the polls bring.
//
//   TOVALK_BIN=build/debug/src/app/tovalk-vpn node bench/ui/idle_renders.mjs [MINUTES_EACH]
import { launchBrowser } from '../../tests/e2e/support/browser.mjs';
import { connectableHost } from '../../tests/e2e/support/connectable.mjs';
import { startProvider } from '../../tests/e2e/support/provider.mjs';
import { median } from '../support/median.mjs';

const minutes = Number(process.argv[2] ?? 3);
const POLLS = ['vpn_status', 'pending_import', 'update_status'];
const CLOCK_TICKS_PER_MINUTE = 60;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${median(sorted)}, ${sorted[0]}–${sorted.at(-1)} over ${sorted.length} min`;
}

const provider = await startProvider();
const world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  let answers = 0;
  page.on('response', (response) => {
    if (POLLS.some((command) => response.url().endsWith(`/ipc/${command}`))) answers++;
  });
  await page.goto(`${world.host.url}&countRenders`);
  await page.getByRole('list', { name: 'Серверы' }).waitFor();
  const changes = () => page.evaluate(() => window.__TOVALK_RENDERS__());

  async function measure(label) {
    // The automatic update check runs five seconds after the page opens.
    await new Promise((resolve) => setTimeout(resolve, 10_000));
    const redraws = [];
    const before = [];
    for (let minute = 0; minute < minutes; minute++) {
      const startChanges = await changes();
      const startAnswers = answers;
      await new Promise((resolve) => setTimeout(resolve, 60_000));
      redraws.push((await changes()) - startChanges);
      before.push(answers - startAnswers + CLOCK_TICKS_PER_MINUTE);
    }
    console.log(`${label}: redraws per minute ${summary(redraws)}`);
    console.log(`${label}: poll answers + clock ticks per minute (redraws before) ${summary(before)}`);
  }

  await measure('disconnected');
  await page.getByRole('button', { name: 'Подключить', exact: true }).click();
  await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });
  await measure('connected');
  if (!(await page.locator('.status-pill.connected').count())) throw new Error('the session did not stay connected');
} finally {
  await browser.close();
  await world.stop();
  await provider.stop();
}
