// First frame with the page drawn, in both engines, alternating run by run:
//   - the application's own WebKitGTK window, from the moment WebKitWebDriver
//     is asked to start the process until the page's first contentful paint
//     (a fresh installation each run, under a virtual X server);
//   - headless Chromium against the dev host, from the moment the browser is
//     started until the same paint (a fresh browser profile each run).
// The page paints nothing before it has mounted, so its first contentful
// paint is the first frame with the page drawn. Both figures are also given
// from the page's own navigation start. Median of N runs each, with min–max.
//
//   TOVALK_BIN=build/debug/src/app/tovalk-vpn node bench/ui/first_frame.mjs [RUNS]
import { launchBrowser } from '../../tests/e2e/support/browser.mjs';
import { applicationBinary, prepareInstallation, startDevHost } from '../../tests/e2e/support/devhost.mjs';
import { launchWebKit, windowHost } from '../../tests/e2e/support/webdriver.mjs';
import { median } from '../support/median.mjs';

const runs = Number(process.argv[2] ?? 15);

/** The page's first contentful paint: on the wall clock, and from its navigation start. */
function firstPaint() {
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  return paint ? { wall: performance.timeOrigin + paint.startTime, fromNavigation: paint.startTime } : null;
}

async function waitForPaint(page) {
  for (const deadline = Date.now() + 30_000; Date.now() < deadline; ) {
    const paint = await page.evaluate(firstPaint);
    if (paint) return paint;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error('no first contentful paint within 30 s');
}

async function webkitRun() {
  const installation = await prepareInstallation();
  const host = windowHost(applicationBinary(), installation);
  const browser = await launchWebKit();
  try {
    const page = await browser.context.newPage();
    await page.goto(host.url);
    const paint = await waitForPaint(page);
    return { fromStart: paint.wall - page.launchedAt, fromNavigation: paint.fromNavigation };
  } finally {
    await browser.close();
    await host.stop();
  }
}

async function chromiumRun(url) {
  const started = performance.timeOrigin + performance.now();
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(url);
    const paint = await waitForPaint(page);
    return { fromStart: paint.wall - started, fromNavigation: paint.fromNavigation };
  } finally {
    await browser.close();
  }
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${median(sorted).toFixed(0)} ms (min ${sorted[0].toFixed(0)}, max ${sorted.at(-1).toFixed(0)})`;
}

const host = await startDevHost();
const results = { webkit: [], chromium: [] };
try {
  // One unmeasured run of each fills the system's file caches.
  await webkitRun();
  await chromiumRun(host.url);
  for (let i = 0; i < runs; i++) {
    results.webkit.push(await webkitRun());
    results.chromium.push(await chromiumRun(host.url));
  }
} finally {
  await host.stop();
}
console.log(`First frame with the page drawn, ${runs} runs each, alternating:`);
for (const [engine, label] of [
  ['webkit', 'WebKitGTK window, process start'],
  ['chromium', 'headless Chromium + dev host, browser start'],
]) {
  console.log(`  ${label.padEnd(44)} ${summary(results[engine].map((r) => r.fromStart))}`);
  console.log(`  ${'  of which from navigation start'.padEnd(44)} ${summary(results[engine].map((r) => r.fromNavigation))}`);
}
