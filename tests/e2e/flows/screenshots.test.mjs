// Pictures of the three sections at the usual and at the smallest window size,
// in the engine the flow runs with.
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { ENGINE } from '../support/engine.mjs';
import { SERVERS, shareLinks, storedSubscription, writeStoredSubscription } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';
import { screenshot } from '../support/screenshots.mjs';

const SIZES = [
  { width: 1060, height: 780 },
  { width: 760, height: 620 },
];
const SECTIONS = [
  { button: 'Подключение', name: 'connection', title: 'Подключение' },
  { button: 'Маршрутизация', name: 'routing', title: 'Ваши правила' },
  { button: 'Подписка', name: 'subscription', title: 'Ваша подписка' },
];

describe('screenshots', () => {
  let provider;
  let host;

  before(async () => {
    provider = await startProvider();
    await provider.serve('sub.txt', shareLinks(SERVERS));
    host = await startDevHost({ ca_file: provider.caFile });
    await writeStoredSubscription(host.dataDir, storedSubscription({ url: provider.url('sub.txt'), selected: 'server-2' }));
  });

  after(async () => {
    await host?.stop();
    await provider?.stop();
  });

  for (const size of SIZES) {
    it(`three sections at ${size.width}×${size.height}`, async () => {
      const browser = await launchBrowser(size);
      try {
        const page = await browser.context.newPage();
        await page.goto(host.url);
        await page.getByRole('list', { name: 'Серверы' }).waitFor();
        await page.getByRole('button', { name: 'Подключить' }).waitFor();
        for (const section of SECTIONS) {
          await page.getByRole('button', { name: section.button, exact: true }).first().click();
          await page.getByRole('heading', { level: 1, name: section.title }).waitFor();
          // Nothing of the page may stick out sideways at this size.
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${section.name} is ${overflow}px wider than the window`);
          const file = await screenshot(page, `${ENGINE}-${section.name}-${size.width}x${size.height}`);
          assert.ok((await stat(file)).size > 10_000, `${file} looks empty`);
        }
      } finally {
        await browser.close();
      }
    });
  }
});
