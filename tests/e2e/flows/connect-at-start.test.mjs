// "Подключаться при запуске": with the choice on, the page connects by itself
// once the start-up has settled, once: a failed try is not repeated, not even
// by a reloaded page.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, beforeEach, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { ENGINE } from '../support/engine.mjs';
import { startProvider } from '../support/provider.mjs';

// How often a session start had its document checked: once per try.
async function tries(runtime) {
  const log = await readFile(path.join(runtime, 'fake-core.log'), 'utf8').catch(() => '');
  return log.split('\n').filter((line) => line.trim() !== '').length;
}

describe('connect at start', () => {
  let provider;
  let world;
  let browser;

  beforeEach(async () => {
    provider ??= await startProvider();
    world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)]);
  });

  afterEach(async () => {
    await browser?.close();
    browser = null;
    await world?.stop();
  });

  after(async () => {
    await provider?.stop();
  });

  // The choice made before the application's page first opens: the window
  // reads it from its file when it starts, the running dev host takes it
  // through its command.
  async function openWithConnectAtStart() {
    if (ENGINE === 'webkit') {
      await writeFile(path.join(world.host.dataDir, 'preferences.json'), '{"connect_at_start":true}\n');
    } else {
      const { status } = await world.host.call('set_preferences', { keepInTray: false, startAtLogin: false, connectAtStart: true });
      assert.equal(status, 200);
    }
    browser = await launchBrowser();
    const page = await browser.context.newPage();
    await page.goto(world.host.url);
    return page;
  }

  it('connects by itself once, and a reloaded page does not connect again', async () => {
    const page = await openWithConnectAtStart();
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });
    assert.equal(await tries(world.runtime), 1);
    await page.reload();
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Отключить', exact: true }).click();
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    await page.reload();
    await page.getByRole('button', { name: 'Подключить', exact: true }).waitFor({ timeout: 20_000 });
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.equal(await tries(world.runtime), 1);
    assert.equal(await page.locator('.status-pill', { hasText: 'Не подключено' }).count(), 1);
  });

  it('tries once: after a failed start nothing is tried again', async () => {
    await writeFile(path.join(world.runtime, 'fake-core.json'), JSON.stringify({ check: { 'sing-box': { exit: 1 } } }));
    const page = await openWithConnectAtStart();
    // The start-up refresh may fail first with an alert of its own; the try's
    // failure is the core's refusal.
    await page
      .getByRole('alert')
      .filter({ hasText: 'Профиль не прошёл проверку ядром. Обновите подписку.' })
      .waitFor({ timeout: 30_000 });
    assert.equal(await tries(world.runtime), 1);
    await page.reload();
    await page.getByRole('button', { name: 'Подключить', exact: true }).waitFor({ timeout: 20_000 });
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.equal(await tries(world.runtime), 1);
  });
});
