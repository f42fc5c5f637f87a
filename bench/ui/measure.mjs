// Measures the page: the size of its script and style sheet (raw and
// Brotli-compressed, as they are embedded) and the time from navigation to
// the first rendered frame in headless Chromium, served by the real
// application's dev host.
//
//   node bench/ui/measure.mjs --dist build/DIR/ui/dist --bin build/DIR/src/app/tovalk-vpn [--runs 15]
import { spawn } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, writeFile, mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { median } from '../support/median.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromUi = createRequire(path.join(here, '..', '..', 'ui', 'package.json'));
const { chromium } = requireFromUi('playwright-core');

const { values } = parseArgs({
  options: {
    dist: { type: 'string' },
    bin: { type: 'string' },
    runs: { type: 'string', default: '15' },
  },
});
if (!values.dist || !values.bin) {
  console.error('usage: measure.mjs --dist UI_DIST_DIR --bin TOVALK_VPN [--runs N]');
  process.exit(2);
}

function brotli(bytes) {
  return brotliCompressSync(bytes, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

async function sizes(dist) {
  const assets = path.join(dist, 'assets');
  const rows = [];
  let total = 0;
  let totalBrotli = 0;
  let files = 0;
  for (const name of await readdir(assets)) {
    const bytes = await readFile(path.join(assets, name));
    total += bytes.length;
    totalBrotli += brotli(bytes);
    files++;
    if (/^index-.*\.(js|css)$/.test(name)) rows.push({ name, raw: bytes.length, brotli: brotli(bytes) });
  }
  const html = await readFile(path.join(dist, 'index.html'));
  total += html.length;
  totalBrotli += brotli(html);
  return { rows, total, totalBrotli, files: files + 1 };
}

async function startDevHost(bin) {
  const root = await mkdtemp(path.join(tmpdir(), 'tovalk-bench-'));
  for (const dir of ['data', 'local']) await mkdir(path.join(root, dir), { mode: 0o700 });
  const profile = path.join(root, 'profile.json');
  await writeFile(profile, JSON.stringify({ data_dir: path.join(root, 'data'), local_data_dir: path.join(root, 'local') }));
  const child = spawn(bin, ['--dev-host', '--dev-profile', profile], { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve(line.trim()));
    child.once('exit', () => reject(new Error('the dev host ended before printing its URL')));
  });
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
      await rm(root, { recursive: true, force: true });
    },
  };
}

// Runs inside the page before its own script: notes the first animation
// frame after the page put content into its root element.
function watchFirstFrame() {
  // The page renders from a module script before DOMContentLoaded, so the
  // whole document is watched from the very start.
  const observer = new MutationObserver(() => {
    if (!document.getElementById('root')?.firstChild) return;
    observer.disconnect();
    requestAnimationFrame(() => {
      window.__firstFrame = performance.now();
    });
  });
  observer.observe(document, { childList: true, subtree: true });
}

async function firstFrames(url, runs) {
  const profile = await mkdtemp(path.join(tmpdir(), 'tovalk-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1060, height: 780 },
  });
  await context.addInitScript(watchFirstFrame);
  const frames = [];
  const paints = [];
  try {
    for (let i = 0; i <= runs; i++) {
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForFunction(() => window.__firstFrame !== undefined);
      const frame = await page.evaluate(() => window.__firstFrame);
      const paint = await page.evaluate(
        () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
      );
      await page.close();
      // The first load fills caches of the browser itself; it is not counted.
      if (i === 0) continue;
      frames.push(frame);
      paints.push(paint);
    }
  } finally {
    await context.close();
    await rm(profile, { recursive: true, force: true });
  }
  return { frames, paints };
}

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
const size = await sizes(values.dist);
console.log('Built page (Brotli quality 11, as embedded):');
for (const row of size.rows) console.log(`  ${row.name.padEnd(28)} raw ${kib(row.raw).padStart(10)}   brotli ${kib(row.brotli).padStart(10)}`);
console.log(`  all ${size.files} files               raw ${kib(size.total).padStart(10)}   brotli ${kib(size.totalBrotli).padStart(10)}`);

const host = await startDevHost(values.bin);
try {
  const runs = Number(values.runs);
  const { frames, paints } = await firstFrames(host.url, runs);
  console.log(`Navigation to first frame with the page drawn, headless Chromium, dev host, ${runs} runs:`);
  console.log(`  median ${median(frames).toFixed(1)} ms, min ${Math.min(...frames).toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms`);
  console.log(`  first contentful paint: median ${median(paints).toFixed(1)} ms`);
} finally {
  await host.stop();
}
