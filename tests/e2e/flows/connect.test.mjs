// Connecting and disconnecting from the page, in each routing mode, with the
// stand-in controller and cores, and loopback connectivity-check endpoints.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { ENGINE } from '../support/engine.mjs';
import { startProvider } from '../support/provider.mjs';
import { screenshot } from '../support/screenshots.mjs';

describe('connecting', () => {
  let provider;
  let world;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
    await world.slow();
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(world.host.url);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
    await provider?.stop();
  });

  const pill = () => page.getByRole('status').filter({ hasText: /подключ|Подключ|Связь|Статус/ });
  const button = (name) => page.getByRole('button', { name, exact: true });

  async function connectAndDisconnect(word, picture) {
    await button('Подключить').click();
    await button('Подождите…').waitFor();
    await page.locator('.status-pill', { hasText: 'Подключение…' }).waitFor();
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 20_000 });
    assert.equal(await readFile(path.join(world.runtime, 'macos-routing-mode'), 'utf8'), `${word}\n`);
    if (picture) await screenshot(page, `${ENGINE}-${picture}`);
    await expectAccessible((script) => page.evaluate(script), `connected (${word})`);

    await button('Отключить').click();
    await button('Подождите…').waitFor();
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    await button('Подключить').waitFor();
  }

  it('connects and disconnects the whole computer', async () => {
    await pill().first().waitFor();
    await connectAndDisconnect('system-singbox', 'connected-1060x780');
  });

  // From one per-application mode to the other the page asks first.
  for (const [mode, word, asks] of [
    ['Выбранные через VPN', 'selected', false],
    ['Выбранные напрямую', 'bypass', true],
  ]) {
    it(`connects and disconnects in the mode "${mode}"`, async () => {
      await page.getByRole('button', { name: 'Маршрутизация' }).click();
      await page.getByRole('button', { name: new RegExp(mode) }).click();
      if (asks) await page.getByRole('button', { name: 'Переключить' }).click();
      await page.getByRole('button', { name: new RegExp(mode), pressed: true }).waitFor();
      await page.getByRole('button', { name: 'Подключение', exact: true }).click();
      await connectAndDisconnect(word);
    });
  }
});

describe('a start whose connection does not carry traffic', () => {
  let provider;
  let world;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    world = await connectableHost(provider, [provider.statusUrl(503), provider.statusUrl(503)]);
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(world.host.url);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
    await provider?.stop();
  });

  it('stays connected and says the connection is unstable', async () => {
    await page.getByRole('button', { name: 'Подключить', exact: true }).click();
    await page.locator('.status-pill.degraded', { hasText: 'Связь нестабильна' }).waitFor({ timeout: 30_000 });
    await page.getByText('Туннель включён · проверяем связь').waitFor();
    await expectAccessible((script) => page.evaluate(script), 'connected, unstable');
    await page.getByRole('button', { name: 'Отключить', exact: true }).click();
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
  });
});
