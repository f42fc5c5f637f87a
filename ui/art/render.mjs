// Renders the drawn pictures of the page (art/*.svg) into the raster files
// under src/assets/ with Debian's Chromium. Run it after changing a drawing:
//   node art/render.mjs
// The outputs are committed, so building the page never needs a browser.
import { readFile } from 'node:fs/promises';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, '..', 'src', 'assets');

const jobs = [
  { source: 'brand.svg', target: 'brand.jpg', size: 256, type: 'jpeg' },
  { source: 'telegram.svg', target: 'telegram.png', size: 128, type: 'png' },
  { source: 'discord.svg', target: 'discord.png', size: 128, type: 'png' },
];

const profile = await mkdtemp(path.join(tmpdir(), 'tovalk-art-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  for (const job of jobs) {
    const page = await browser.newPage({ viewport: { width: job.size, height: job.size } });
    const svg = await readFile(path.join(here, job.source), 'utf8');
    await page.setContent(
      `<html><body style="margin:0;background:transparent">${svg}</body></html>`,
    );
    await page.locator('svg').screenshot({
      path: path.join(out, job.target),
      type: job.type,
      omitBackground: job.type === 'png',
      ...(job.type === 'jpeg' ? { quality: 88 } : {}),
    });
    await page.close();
    console.log(`${job.target}: ${job.size}×${job.size}`);
  }
} finally {
  await browser.close();
  await rm(profile, { recursive: true, force: true });
}
