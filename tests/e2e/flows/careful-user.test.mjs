// The page as a careful user finds it: a returning user's start-up shows no
// first-start offer at any moment, and the keyboard alone connects and
// disconnects with Enter on the same button, focus never falling to the
// document; a page reloaded while connected keeps counting the connection
// time. Real core, stand-in controller and cores, loopback endpoints.
import assert from 'node:assert/strict';
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { ENGINE } from '../support/engine.mjs';
import { startProvider } from '../support/provider.mjs';
import { recordFrames, saveFramesAt, screenshot, screenshotDir } from '../support/screenshots.mjs';

// What a first start shows, and what a returning user must never see.
const ONBOARDING = ['Начните с подписки', 'Оформить подписку', '+ Добавить', 'Подписка не добавлена', 'Выберите свой маршрут'];
const STARTUP_FRAMES = 16;
const MAX_FRAMES = 200;
const FRAME_INTERVAL_MS = 100;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('a careful user', () => {
  let provider;
  let world;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
    await provider?.stop();
  });

  const check = (where) => expectAccessible((expression) => page.evaluate(expression), where);
  const onboardingShown = () =>
    page.evaluate((texts) => texts.filter((text) => document.body?.innerText.includes(text)), ONBOARDING);

  it('a returning user\'s start-up shows no first-start offer, frame by frame', async () => {
    for (const old of await readdir(screenshotDir()).catch(() => []))
      if (old.startsWith(`${ENGINE}-startup-`)) await rm(path.join(screenshotDir(), old));
    if (ENGINE === 'chromium') {
      // Between the pictures too: every text the page ever showed, watched from before its first script.
      await page.addInitScript((texts) => {
        window.__onboardingSeen = [];
        new MutationObserver(() => {
          for (const text of texts)
            if (document.body?.innerText.includes(text) && !window.__onboardingSeen.includes(text)) window.__onboardingSeen.push(text);
        }).observe(document, { childList: true, subtree: true, characterData: true });
      }, ONBOARDING);
      // Chromium can be asked to return as soon as the page starts; the window opens its page by itself.
      // Its pictures come from the browser's own frames, so they are exactly 100 ms apart however
      // loaded the machine is, from the navigation until the page stands complete.
      const stop = await recordFrames(page);
      const began = Date.now();
      await page.goto(world.host.url, { waitUntil: 'commit' });
      await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
      await page.getByRole('list', { name: 'Серверы' }).waitFor();
      await sleep(2 * FRAME_INTERVAL_MS);
      const count = Math.min(MAX_FRAMES, Math.floor((Date.now() - began) / FRAME_INTERVAL_MS) + 1);
      const frames = await stop();
      const saved = await saveFramesAt(frames, { began, interval: FRAME_INTERVAL_MS, count, name: `${ENGINE}-startup` });
      assert.ok(saved.length > 0, `no picture from ${frames.length} frames`);
    } else {
      // WebDriver has no screencast: each picture is a screenshot, aimed at 100 ms apart, named by
      // when it was taken.
      await page.goto(world.host.url);
      const began = Date.now();
      for (let frame = 0; frame < STARTUP_FRAMES; frame++) {
        const due = began + frame * FRAME_INTERVAL_MS;
        if (Date.now() < due) await sleep(due - Date.now());
        const at = String(Date.now() - began).padStart(4, '0');
        await screenshot(page, `${ENGINE}-startup-${String(frame).padStart(2, '0')}-${at}ms`);
        const shown = await onboardingShown();
        assert.deepEqual(shown, [], `onboarding text at ${at} ms`);
      }
    }
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    await page.getByRole('list', { name: 'Серверы' }).waitFor();
    assert.deepEqual(await onboardingShown(), []);
    await check('servers after start-up');
    if (ENGINE === 'chromium') assert.deepEqual(await page.evaluate(() => window.__onboardingSeen), []);
    await page.getByRole('button', { name: 'Подключить', exact: true }).waitFor({ timeout: 20_000 });
  });

  /** The focused element's text and tag; fails when focus is on the document. */
  async function focusIsOnAControl(step) {
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body || element === document.documentElement) return null;
      return { tag: element.tagName.toLowerCase(), text: element.textContent.trim() };
    });
    assert.ok(focused, `focus fell to the document ${step}`);
    return focused;
  }

  it('Enter connects, and after the wait Enter on the same button disconnects', async () => {
    await world.slow();
    await page.getByRole('button', { name: 'Подключить', exact: true }).focus();
    assert.equal((await focusIsOnAControl('before connecting')).text, 'Подключить');

    await page.keyboard.press('Enter');
    await focusIsOnAControl('right after Enter on "Подключить"');
    await page.locator('.status-pill', { hasText: 'Подключение…' }).waitFor();
    await focusIsOnAControl('while connecting');
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });
    assert.equal((await focusIsOnAControl('once connected')).text, 'Отключить');
    await page.getByText('Чтобы сменить сервер или правила, сначала отключите VPN.').waitFor();
    await check('connected, rows dimmed with their reason');

    await page.keyboard.press('Enter');
    await focusIsOnAControl('right after Enter on "Отключить"');
    await page.locator('.status-pill', { hasText: 'Отключение…' }).waitFor();
    await focusIsOnAControl('while disconnecting');
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    assert.equal((await focusIsOnAControl('once disconnected')).text, 'Подключить');
    await screenshot(page, `${ENGINE}-keyboard-disconnected`);
  });

  it('a page reloaded while connected goes on with the connection time', async () => {
    const timer = page.locator('.timer');
    const atLeast = (least) =>
      page.waitForFunction((min) => (document.querySelector('.timer')?.textContent ?? '') >= min, least, { timeout: 30_000 });
    await page.getByRole('button', { name: 'Подключить', exact: true }).click();
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });
    await atLeast('00:00:03');
    const before = await timer.textContent();

    await page.reload();
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 20_000 });
    await timer.waitFor();
    // The first time shown after the reload already counts from the tunnel's start.
    const after = await timer.textContent();
    assert.ok(after >= before, `the timer showed ${after} after the reload, ${before} before it`);
    await screenshot(page, `${ENGINE}-reloaded-while-connected`);

    await page.getByRole('button', { name: 'Отключить', exact: true }).click();
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
  });

  // Only Chromium can hold an answer back (request interception); the window shows the same page.
  it('while the first status is on its way the pill is neutral and the page accessible', { skip: ENGINE !== 'chromium' }, async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/ipc/vpn_status', async (route) => {
      await held;
      await route.continue();
    });
    try {
      await page.reload();
      await page.locator('.status-pill', { hasText: 'Проверяем статус…' }).waitFor();
      assert.deepEqual(await onboardingShown(), []);
      await check('start-up, status not yet known');
    } finally {
      release();
    }
    // The held request goes on to the application before its handler is taken away.
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    await page.unroute('**/ipc/vpn_status');
  });
});
