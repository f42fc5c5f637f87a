// The status icon in a stand-in tray on a private session bus: it registers,
// follows the connection the stand-in controller reports, and its menu
// connects and disconnects as the page's button does. Without a tray nothing
// registers and the page works as ever. The page's "Настройки" switch start
// at login on and off: the autostart entry comes and goes.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { startBus } from '../support/portal.mjs';
import { startProvider } from '../support/provider.mjs';
import { startTray, statusItemNames } from '../support/tray.mjs';

const ICONS = {
  off: 'network-vpn-disconnected-symbolic',
  connecting: 'network-vpn-acquiring-symbolic',
  on: 'network-vpn-symbolic',
  degraded: 'network-vpn-no-route-symbolic',
};
const labels = (view) => view.menu.map((row) => (row.separator ? '—' : row.label));

// The application and the window find the bus, and the desktop's folders,
// through the environment they inherit from this process.
async function privateDesktop() {
  const bus = await startBus();
  const config = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-config-'));
  const saved = { bus: process.env.DBUS_SESSION_BUS_ADDRESS, config: process.env.XDG_CONFIG_HOME };
  process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  process.env.XDG_CONFIG_HOME = config;
  return {
    bus,
    config,
    async stop() {
      for (const [name, value] of [['DBUS_SESSION_BUS_ADDRESS', saved.bus], ['XDG_CONFIG_HOME', saved.config]]) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
      await bus.stop();
      await rm(config, { recursive: true, force: true });
    },
  };
}

describe('the status icon with a tray', () => {
  let desktop;
  let tray;
  let provider;
  let world;
  let browser;
  let page;

  before(async () => {
    desktop = await privateDesktop();
    tray = await startTray(desktop.bus.address);
    provider = await startProvider();
    world = await connectableHost(provider, [provider.connectivityUrl(), provider.connectivityUrl()]);
    await world.slow();
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(world.host.url);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
    await provider?.stop();
    await tray?.stop();
    await desktop?.stop();
  });

  it('registers and follows not connected, connecting, connected, unstable and not connected; its menu drives the controller', async () => {
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    const off = await tray.waitFor('not connected', (v) => v.icon === ICONS.off && v.menu[2]?.enabled);
    assert.equal((await tray.items()).length, 1);
    assert.deepEqual(labels(off), ['Не подключено · Финляндия', '—', 'Подключить', 'Открыть Tovalk VPN', '—', 'Выйти']);
    assert.equal(off.menu[0].enabled, false);
    assert.equal(off.tooltip, 'Не подключено · Финляндия');

    await tray.click('Подключить');
    const connecting = await tray.waitFor('connecting', (v) => v.icon === ICONS.connecting);
    assert.deepEqual(labels(connecting).slice(0, 3), ['Подключение… · Финляндия', '—', 'Подождите…']);
    assert.equal(connecting.menu[2].enabled, false);
    await page.locator('.status-pill', { hasText: 'Подключение…' }).waitFor();
    const on = await tray.waitFor('connected', (v) => v.icon === ICONS.on, 30_000);
    assert.deepEqual(labels(on).slice(0, 3), ['Подключено · Финляндия', '—', 'Отключить']);
    assert.equal((await world.host.call('vpn_status')).body.connected, true);

    // The checks stop answering: the watchdog's next probe (every 20 s)
    // fails, and the page's next poll brings it to the icon.
    await writeFile(path.join(provider.workdir, 'offline'), '');
    await tray.waitFor('unstable', (v) => v.icon === ICONS.degraded, 45_000);
    await page.locator('.status-pill.degraded').waitFor();

    await tray.click('Отключить');
    await tray.waitFor('not connected again', (v) => v.icon === ICONS.off && v.menu[2]?.label === 'Подключить', 30_000);
    assert.equal((await world.host.call('vpn_status')).body.connected, false);
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor();
  });

  it('switches start at login on and off from "Настройки": the autostart entry comes and goes', async () => {
    const entry = path.join(desktop.config, 'autostart', 'com.zorvan.vpn.desktop');
    await page.getByRole('button', { name: 'Диагностика' }).click();
    // The section's facts and journal arrive above "Настройки" and move it
    // down: a click aimed before they arrive can land beside the switch.
    await page.locator('.diagnostics-facts').waitFor();
    const toggle = page.getByRole('switch', { name: 'Запускать при входе в систему' });
    await toggle.click();
    let text = '';
    for (const deadline = Date.now() + 10_000; !text && Date.now() < deadline; )
      text = await readFile(entry, 'utf8').catch(() => new Promise((resolve) => setTimeout(() => resolve(''), 100)));
    assert.match(text, /^Exec=".*tovalk-vpn" --hidden$/m);
    assert.equal((await stat(entry)).mode & 0o777, 0o600);
    await toggle.click();
    // The switch waits for the answer: once it may be used again, the entry
    // is gone and the file says so.
    await page.waitForFunction((name) => {
      const input = [...document.querySelectorAll('input[role="switch"]')].find((i) => i.parentElement.textContent === name);
      return input && !input.checked && !input.disabled;
    }, 'Запускать при входе в систему');
    assert.equal(await stat(entry).catch(() => null), null, 'the entry is still there');
    const stored = JSON.parse(await readFile(path.join(world.host.dataDir, 'preferences.json'), 'utf8'));
    assert.deepEqual(stored, { connect_at_start: false, keep_in_tray: false, start_at_login: false });
  });
});

describe('the status icon without a tray', () => {
  let desktop;
  let host;
  let browser;

  before(async () => {
    desktop = await privateDesktop();
    host = await startDevHost();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await desktop?.stop();
  });

  it('registers nothing, and the page works as ever; a tray that comes later gets the icon', async () => {
    const page = await browser.context.newPage();
    await page.goto(host.url);
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Сначала добавьте подписку' }).waitFor();
    assert.deepEqual(await statusItemNames(desktop.bus.address), []);

    const tray = await startTray(desktop.bus.address);
    try {
      const view = await tray.waitFor('the page\'s state', (v) => v.icon === ICONS.off);
      assert.deepEqual(labels(view).slice(0, 3), ['Не подключено', '—', 'Сначала добавьте подписку']);
      assert.equal(view.menu[2].enabled, false);
    } finally {
      await tray.stop();
    }
  });
});
