// Pictures of every section at the usual and at the smallest window size, in
// the light and the dark appearance, in the engine the flow runs with. In the
// dark appearance each section is also checked with axe.
import assert from 'node:assert/strict';
import { mkdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { expectAccessible } from '../support/a11y.mjs';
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
  { button: 'Диагностика', name: 'diagnostics', title: 'Диагностика' },
];
const APPEARANCES = ['light', 'dark'];

// A journal with long words, flags and details, as a degraded connection leaves it.
const JOURNAL = [
  { event: 'started', server: '🇨🇭 Швейцария · Цюрих', ts: 1_700_000_000 },
  { cloudflare: false, detail: 'attempt=1', event: 'startup-probe', gstatic: false, server: '🇨🇭 Швейцария · Цюрих', ts: 1_700_000_002 },
  { event: 'startup-degraded', server: '🇨🇭 Швейцария · Цюрих', ts: 1_700_000_010 },
  { cloudflare: false, detail: 'consecutive_failures=2', event: 'probe-failed', gstatic: true, server: '🇨🇭 Швейцария · Цюрих', ts: 1_700_000_040 },
  { event: 'stopped', server: 'Неизвестный сервер', ts: 1_700_000_060 },
];

/** Words of the journal that the browser has broken across two lines. */
function brokenWords() {
  const broken = [];
  for (const cell of document.querySelectorAll('.journal th, .journal td')) {
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.textContent.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
        if (lines.size > 1) broken.push(match[0]);
      }
    }
  }
  return broken;
}

describe('screenshots', () => {
  let provider;
  let host;

  before(async () => {
    provider = await startProvider();
    await provider.serve('sub.txt', shareLinks(SERVERS));
    host = await startDevHost({ ca_file: provider.caFile });
    await writeStoredSubscription(host.dataDir, storedSubscription({ url: provider.url('sub.txt'), selected: 'server-2' }));
    const runtime = path.join(host.root, 'local', 'runtime');
    await mkdir(runtime, { recursive: true, mode: 0o700 });
    await writeFile(path.join(runtime, 'health-events.jsonl'), JOURNAL.map((r) => `${JSON.stringify(r)}\n`).join(''), { mode: 0o600 });
  });

  after(async () => {
    await host?.stop();
    await provider?.stop();
  });

  for (const colorScheme of APPEARANCES)
  for (const size of SIZES) {
    it(`every section at ${size.width}×${size.height}, ${colorScheme} appearance`, async () => {
      const browser = await launchBrowser({ ...size, colorScheme });
      try {
        const page = await browser.context.newPage();
        await page.goto(host.url);
        await page.getByRole('list', { name: 'Серверы' }).waitFor();
        await page.getByRole('button', { name: 'Подключить' }).waitFor();
        // The appearance reached the page: the engine says so and the page is drawn dark.
        const dark = await page.evaluate(() => ({
          media: matchMedia('(prefers-color-scheme: dark)').matches,
          background: getComputedStyle(document.documentElement).backgroundColor,
        }));
        assert.equal(dark.media, colorScheme === 'dark', JSON.stringify(dark));
        const [r, g, b] = dark.background.match(/\d+/g).map(Number);
        assert.equal((r + g + b) / 3 < 128, colorScheme === 'dark', `background ${dark.background}`);
        for (const section of SECTIONS) {
          await page.getByRole('button', { name: section.button, exact: true }).first().click();
          await page.getByRole('heading', { level: 1, name: section.title }).waitFor();
          // The diagnostics arrive from the application a moment after the section opens.
          if (section.name === 'diagnostics') {
            await page.locator('.journal').waitFor();
            // Lines of the journal break between words only.
            assert.deepEqual(await page.evaluate(brokenWords), [], `at ${size.width}×${size.height}`);
          }
          // Nothing of the page may stick out sideways at this size.
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${section.name} is ${overflow}px wider than the window`);
          if (section.name === 'connection') {
            // Before any check: the names whole, and more than one row in sight.
            const rows = await page.locator('.server-row').evaluateAll((buttons) =>
              buttons.map((row) => {
                const name = row.querySelector('.server-name');
                return { name: name.textContent, cut: name.scrollWidth > name.clientWidth, top: row.getBoundingClientRect().top };
              }),
            );
            assert.deepEqual(rows.filter((row) => row.cut).map((row) => row.name), [], `names cut at ${size.width}×${size.height}`);
            assert.ok(rows.filter((row) => row.top < size.height - 24).length >= 2, `one server row in sight at ${size.width}×${size.height}`);
          }
          const suffix = colorScheme === 'dark' ? '-dark' : '';
          const file = await screenshot(page, `${ENGINE}-${section.name}-${size.width}x${size.height}${suffix}`);
          assert.ok((await stat(file)).size > 10_000, `${file} looks empty`);
          if (colorScheme === 'dark') await expectAccessible((script) => page.evaluate(script), `${section.name}, dark`);
          if (section.name === 'diagnostics') {
            // The journal itself, scrolled to; the next section opens at its top again.
            await page.evaluate(() => document.querySelector('.journal-scroll').scrollIntoView());
            assert.ok((await page.evaluate(() => window.scrollY)) > 0, 'the journal lies below the fold');
            await screenshot(page, `${ENGINE}-diagnostics-journal-${size.width}x${size.height}${colorScheme === 'dark' ? '-dark' : ''}`);
          }
        }
        // The question before the per-application modes swap the meaning of the selection.
        await page.getByRole('button', { name: 'Маршрутизация', exact: true }).first().click();
        // The journal was scrolled to above: the next section opens at its top all the same.
        await page.getByRole('heading', { level: 1, name: 'Ваши правила' }).waitFor();
        await page.waitForFunction(() => window.scrollY === 0);
        await page.getByRole('button', { name: /Выбранные через VPN/ }).click();
        await page.getByRole('button', { name: /Выбранные через VPN/, pressed: true }).waitFor();
        await page.getByRole('button', { name: /Выбранные напрямую/ }).click();
        await page.getByRole('group', { name: /теперь/ }).waitFor();
        await screenshot(page, `${ENGINE}-routing-question-${size.width}x${size.height}${colorScheme === 'dark' ? '-dark' : ''}`);
        if (colorScheme === 'dark') await expectAccessible((script) => page.evaluate(script), 'routing question, dark');
        await page.getByRole('button', { name: 'Оставить как было' }).click();
        await page.getByRole('button', { name: /Весь компьютер/ }).click();
        await page.getByRole('button', { name: /Весь компьютер/, pressed: true }).waitFor();
        if (colorScheme === 'dark' && size === SIZES[0]) {
          // The dialog and the pop-over over the dark page.
          await page.getByRole('button', { name: 'Подписка', exact: true }).first().click();
          await page.getByRole('button', { name: 'Заменить подписку', exact: true }).click();
          await page.getByRole('dialog', { name: 'Добавить Tovalk VPN' }).waitFor();
          await screenshot(page, `${ENGINE}-subscription-dialog-${size.width}x${size.height}-dark`);
          await expectAccessible((script) => page.evaluate(script), 'subscription dialog, dark');
          await page.keyboard.press('Escape');
          await page.getByRole('dialog', { name: 'Добавить Tovalk VPN' }).waitFor({ state: 'detached' });
          await page.getByRole('button', { name: 'Обновления приложения', exact: true }).click();
          await page.getByRole('dialog', { name: 'Обновления приложения' }).waitFor();
          await expectAccessible((script) => page.evaluate(script), 'updates pop-over, dark');
          await page.keyboard.press('Escape');
        }
        if (ENGINE === 'chromium' && colorScheme === 'light') {
          // The page follows a change of the system's setting while it is open.
          await page.emulateMedia({ colorScheme: 'dark' });
          const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
          assert.equal(background, 'rgb(12, 22, 36)', 'the dark background right after the switch');
        }
      } finally {
        await browser.close();
      }
    });
  }
});
