// Keyboard only: with Tab, Shift+Tab, Enter, Space, the arrow keys and
// Escape, and never a pointer, a person imports a subscription, picks a
// server, chooses a routing mode and connects, with the stand-in controller
// and cores and loopback connectivity-check endpoints.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { SERVERS, shareLinks } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

describe('keyboard only', () => {
  let provider;
  let world;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    await provider.serve('sub.txt', shareLinks(SERVERS));
    world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(world.host.url);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
    await provider?.stop();
  });

  /** What a screen reader would call the focused element: its label, else its text without hidden parts. */
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return { name: '', role: '' };
      const copy = element.cloneNode(true);
      for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
      return {
        name: (element.getAttribute('aria-label') ?? copy.textContent ?? '').trim(),
        role: element.getAttribute('role') ?? element.tagName.toLowerCase(),
        inDialog: element.closest('[role="dialog"]')?.getAttribute('aria-labelledby') ?? null,
      };
    });

  /** Presses Tab (or Shift+Tab) until the focused element's name matches; fails after `max` presses. */
  async function tabTo(match, { back = false, max = 60 } = {}) {
    const seen = [];
    for (let i = 0; i < max; i++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      const { name } = await focused();
      if (typeof match === 'string' ? name === match : match.test(name)) return;
      seen.push(name);
    }
    throw new Error(`"${match}" was not reached with ${back ? 'Shift+Tab' : 'Tab'}; focus went through: ${seen.join(' | ')}`);
  }

  it('imports, picks a server, chooses a mode and connects without a pointer', async () => {
    await page.getByRole('list', { name: 'Серверы' }).waitFor();

    // Import through the replace dialog of the subscription section.
    await tabTo('Подписка');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Ваша подписка' }).waitFor();
    // The start-up refresh of the stored list locks the section's buttons
    // while it runs (on a busy machine for longer than the Tab presses below
    // take); a person waits for it as this does.
    await page.locator('button:not([disabled])', { hasText: 'Заменить подписку' }).waitFor();
    await tabTo('Заменить подписку');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Добавить Tovalk VPN' });
    await dialog.waitFor();
    assert.equal((await focused()).inDialog, 'subscription-title', 'the dialog takes focus when it opens');
    await page.keyboard.type(provider.url('sub.txt'));
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await provider.requests('/files/sub.txt'), 1, 'the subscription came from the provider');
    assert.equal((await focused()).name, 'Заменить подписку', 'focus goes back to the button that opened the dialog');

    // Pick the Finnish server: the Hysteria2 tab, then its row.
    await tabTo('Подключение', { back: true });
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Подключение' }).waitFor();
    await tabTo('Все');
    assert.equal((await focused()).role, 'tab');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    assert.equal((await focused()).name, 'Hysteria2');
    await page.getByRole('tab', { name: 'Hysteria2', selected: true }).waitFor();
    await tabTo(/^Финляндия/);
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 2, name: 'Финляндия' }).waitFor();

    // Choose "Выбранные через VPN" and look at the applications in the picker.
    await tabTo('Маршрутизация', { back: true });
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Ваши правила' }).waitFor();
    await tabTo(/^Выбранные через VPN/);
    await page.keyboard.press('Space');
    await page.getByRole('button', { name: /Выбранные через VPN/, pressed: true }).waitFor();
    await tabTo('Выбрать приложения');
    await page.keyboard.press('Enter');
    const picker = page.getByRole('dialog', { name: 'Приложения и процессы' });
    await picker.waitFor();
    await tabTo(/^Google Chrome/);
    assert.equal((await focused()).role, 'switch');
    assert.equal(await picker.getByRole('switch', { name: /Google Chrome/ }).getAttribute('aria-checked'), 'true');
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    assert.equal((await focused()).name, 'Выбрать приложения');

    // Connect, then disconnect.
    await tabTo('Подключить', { back: true });
    await page.keyboard.press('Enter');
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });
    assert.equal(await readFile(path.join(world.runtime, 'macos-routing-mode'), 'utf8'), 'selected\n');
    await tabTo('Отключить');
    await page.keyboard.press('Enter');
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
  });
});
