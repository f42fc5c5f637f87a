// The window follows the desktop's own light/dark choice, read from the
// settings portal (a stand-in on a private session bus), and turns with it
// while open, with no theme telling it to. Only the product's window reads the
// portal, so this flow runs in WebKit only: in Chromium the page follows the
// browser's appearance, which the screenshots and accessibility flows cover.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { startPortal } from '../support/portal.mjs';

// What the page sees: the media query and the colour it paints itself.
const appearance = () =>
  matchMedia('(prefers-color-scheme: dark)').matches
    ? `dark ${getComputedStyle(document.documentElement).backgroundColor}`
    : `light ${getComputedStyle(document.documentElement).backgroundColor}`;

async function waitForAppearance(page, wanted) {
  let seen = '';
  for (const deadline = Date.now() + 15_000; Date.now() < deadline; ) {
    seen = await page.evaluate(appearance);
    if (seen.startsWith(`${wanted} `)) {
      const [r, g, b] = seen.match(/\d+/g).map(Number);
      assert.equal((r + g + b) / 3 < 128, wanted === 'dark', seen);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`the page stayed ${seen}, not ${wanted}`);
}

describe('the desktop appearance from the settings portal', () => {
  let portal;
  let host;
  let browser;

  before(async () => {
    portal = await startPortal(1);
    host = await startDevHost();
    browser = await launchBrowser({ env: { DBUS_SESSION_BUS_ADDRESS: portal.address } });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await portal?.stop();
  });

  it('opens dark when the desktop prefers dark, and follows every change live', async () => {
    const page = await browser.context.newPage();
    await page.goto(host.url);
    await page.getByRole('button', { name: 'Подключение' }).waitFor();
    await waitForAppearance(page, 'dark');
    portal.set(2);
    await waitForAppearance(page, 'light');
    portal.set(1);
    await waitForAppearance(page, 'dark');
    // No preference: the theme's own, light here.
    portal.set(0);
    await waitForAppearance(page, 'light');
  });
});
