// The demo world of `make demo` (scripts/demo/world.mjs, the same module, not
// a copy) walked through as a newcomer would: first start, import from the
// loopback provider, "Проверить все", connect, the checks failing and
// answering again, disconnect, XHTTP servers in the per-application modes.
// If the demo rots, this flow goes red.
import assert from 'node:assert/strict';
import { access, mkdtemp, readFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SUBSCRIPTION, startWorld } from '../../../scripts/demo/world.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { applicationBinary } from '../support/devhost.mjs';
import { startBus } from '../support/portal.mjs';
import { screenshot } from '../support/screenshots.mjs';
import { startTray } from '../support/tray.mjs';

/** What "Проверить все" must end with for a server, from the steering labels of its host. */
function expectedBadge({ host }) {
  if (host.includes('.exit.')) return /^Ошибка проверки$/;
  if (host.includes('.silent.') || host.includes('.refuse.')) return /^Нет ответа$/;
  return /^\d+ мс$/;
}

const exists = (file) => access(file).then(() => true, () => false);

describe('the demo world', () => {
  let world;
  let application;
  let browser;
  let page;
  // A desktop with a tray: the demo's application shows its status icon there.
  let bus;
  let tray;
  let sessionBus;

  before(async () => {
    bus = await startBus();
    tray = await startTray(bus.address);
    sessionBus = process.env.DBUS_SESSION_BUS_ADDRESS;
    process.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    world = await startWorld({ root: await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-demo-')), binary: applicationBinary() });
    application = await world.startApplication();
    browser = await launchBrowser({ width: 1060, height: 780 });
    page = await browser.context.newPage();
    await page.goto(application.url);
  });

  after(async () => {
    await browser?.close();
    const root = world?.root;
    await world?.stop();
    if (root) assert.equal(await exists(root), false, 'the world folder is removed');
    if (sessionBus === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = sessionBus;
    await tray?.stop();
    await bus?.stop();
  });

  const button = (name) => page.getByRole('button', { name, exact: true });
  const pill = (text, tone = '') => page.locator(`.status-pill${tone}`, { hasText: text });
  const badges = () =>
    page.locator('[aria-label="Серверы"] .node-badge-label').evaluateAll((labels) => labels.map((l) => l.textContent));
  const stateFile = () => path.join(world.runtime, 'macos-dns-state');

  it('first start asks for a subscription', async () => {
    await page.getByRole('heading', { name: 'Начните с подписки' }).waitFor();
    assert.equal(await button('Сначала добавьте подписку').isDisabled(), true);
  });

  it('imports the provider\'s twelve servers of all four kinds', async () => {
    await button('У меня уже есть подписка').click();
    await page.getByLabel('Ссылка подписки').fill(world.subscriptionUrl);
    await page.getByLabel('Ссылка подписки').press('Enter');
    await page.getByRole('dialog', { name: 'Добавить Tovalk VPN' }).waitFor({ state: 'detached', timeout: 20_000 });
    await page.getByText('12 подключений в вашей подписке').waitFor();
    const names = (await page.getByRole('list', { name: 'Серверы' }).getByRole('button').allInnerTexts()).map(
      (text) => text.split('\n')[0],
    );
    assert.deepEqual(names, SUBSCRIPTION.map(({ name }) => name.replace(/^\p{RI}\p{RI}\s*/u, '')));
    await page.getByRole('heading', { name: 'Нидерланды · Амстердам' }).waitFor();
    // The provider's word on the subscription, from the headers of its list.
    await page.getByRole('region', { name: 'Подключение' }).getByText(/^Осталось 7,0 ГБ из 10 ГБ · до \d+ \S+ \d{4}$/).waitFor();
  });

  it('"Проверить все" shows reachable, slow, silent and broken servers apart', async () => {
    await button('Проверить все').click();
    await button('Остановить проверку').waitFor();
    await page.getByText(/Проверено \d+ из 12/).waitFor();
    await button('Проверить все').waitFor({ timeout: 90_000 });
    const seen = await badges();
    const wrong = SUBSCRIPTION.filter((server, i) => !expectedBadge(server).test(seen[i])).map(({ name }) => name);
    assert.deepEqual(wrong, [], seen.join(', '));
    const latency = (hostPart) => Number.parseInt(seen[SUBSCRIPTION.findIndex(({ host }) => host.startsWith(hostPart))], 10);
    assert.ok(latency('tr-ist') >= 1400, `the slow server answered in ${latency('tr-ist')} ms`);
    assert.ok(latency('fi-hel') < latency('tr-ist'), seen.join(', '));
  });

  it('connects: the controller brings the tunnel up and leaves its state file', async () => {
    await button('Подключить').click();
    await pill('Подключено', '.connected').waitFor({ timeout: 30_000 });
    await page.getByText('VPN включён').waitFor();
    assert.equal(await exists(stateFile()), true);
    const icon = await tray.waitFor('connected', (view) => view.icon === 'network-vpn-symbolic');
    assert.match(icon.tooltip, /^Подключено · /);
    // The page opens the updates panel by itself once it finds the new version; the picture is of the connection.
    const updates = page.getByRole('dialog', { name: 'Обновления приложения' });
    if (await updates.isVisible()) await updates.getByRole('button', { name: 'Позже' }).click();
    await updates.waitFor({ state: 'detached' });
    const file = await screenshot(page, 'demo-connected');
    assert.ok((await stat(file)).size > 10_000, `${file} looks empty`);
  });

  it('failing connectivity checks show the connection as unstable', async () => {
    await world.degrade();
    // The watchdog probes every 20 seconds.
    await pill('Связь нестабильна', '.degraded').waitFor({ timeout: 45_000 });
    await page.getByText('Туннель включён · проверяем связь').waitFor();
  });

  it('answering checks bring the connected state back', async () => {
    await world.recover();
    await pill('Подключено', '.connected').waitFor({ timeout: 45_000 });
    await page.getByText('VPN включён').waitFor();
  });

  it('disconnects: the state file goes with the tunnel', async () => {
    await button('Отключить').click();
    await pill('Не подключено').waitFor({ timeout: 30_000 });
    await button('Подключить').waitFor();
    assert.equal(await exists(stateFile()), false);
  });

  it('the picker lists the recorded running applications', async () => {
    await button('Маршрутизация').click();
    await page.getByRole('button', { name: /Выбранные через VPN/ }).click();
    await button('Выбрать приложения').click();
    const picker = page.getByRole('dialog', { name: 'Приложения и процессы' });
    await picker.getByRole('switch').first().waitFor();
    const names = await picker.locator('.app-name').allInnerTexts();
    for (const name of ['Google Chrome', 'Safari', 'Telegram', 'Яндекс Музыка', 'Codex CLI']) assert.ok(names.includes(name), names.join(', '));
    await picker.getByRole('switch', { name: /Telegram/ }).click();
    await picker.getByRole('button', { name: 'Готово' }).click();
    await picker.waitFor({ state: 'detached' });
    await button('Подключение').click();
  });

  // The per-application modes carry an XHTTP server through a local bridge,
  // for which the application resolves the server's name itself.
  // From one per-application mode to the other the page asks first.
  for (const [mode, server, word, asks] of [
    ['Выбранные через VPN', 'Швеция · Стокгольм', 'selected-xhttp', false],
    ['Выбранные напрямую', 'Германия · Франкфурт', 'bypass-xhttp', true],
  ]) {
    it(`connects the XHTTP server "${server}" in the mode "${mode}"`, async () => {
      await button('Маршрутизация').click();
      await page.getByRole('button', { name: new RegExp(mode) }).click();
      if (asks) await page.getByRole('button', { name: 'Переключить' }).click();
      await page.getByRole('button', { name: new RegExp(mode), pressed: true }).waitFor();
      await button('Подключение').click();
      await page.getByRole('list', { name: 'Серверы' }).getByRole('button', { name: new RegExp(server) }).first().click();
      await page.getByRole('heading', { name: server }).waitFor();
      await button('Подключить').click();
      await pill('Подключено', '.connected')
        .waitFor({ timeout: 30_000 })
        .catch(async (error) => {
          throw new Error(`${error.message}; the page says: ${(await page.getByRole('alert').allInnerTexts()).join(' | ')}`);
        });
      assert.equal(await readFile(path.join(world.runtime, 'macos-routing-mode'), 'utf8'), `${word}\n`);
      await button('Отключить').click();
      await pill('Не подключено').waitFor({ timeout: 30_000 });
      await button('Подключить').waitFor();
    });
  }

  it('back to the whole computer and the first server', async () => {
    await button('Маршрутизация').click();
    await page.getByRole('button', { name: /Весь компьютер/ }).click();
    await button('Подключение').click();
    await page.getByRole('list', { name: 'Серверы' }).getByRole('button', { name: /Нидерланды · Амстердам/ }).first().click();
    await page.getByRole('heading', { name: 'Нидерланды · Амстердам' }).waitFor();
  });

  it('a deep link from the web site offers the family subscription in place of the current one', async () => {
    await world.sendDeepLink();
    const offer = page.getByRole('region', { name: 'Заменить текущую подписку?' });
    await offer.waitFor();
    await offer.getByText('Из браузера получена ссылка.', { exact: false }).waitFor();
    await offer.getByRole('button', { name: 'Заменить подписку' }).click();
    await offer.waitFor({ state: 'detached' });
    await page.getByText('3 подключения в вашей подписке').waitFor({ timeout: 20_000 });
    await page.getByRole('heading', { name: 'Эстония · Таллин' }).waitFor();
  });

  it('the update downloads with its progress, installs into the demo bundle and restarts this build', async () => {
    const popover = page.getByRole('dialog', { name: 'Обновления приложения' });
    // The page checks by itself soon after it opens, and opens the panel when it finds a version.
    if (!(await popover.isVisible())) await page.locator('.update-entry').click();
    await popover.waitFor();
    const offered = popover.getByRole('heading', { name: `Tovalk VPN ${world.nextVersion}` });
    if (!(await offered.isVisible())) await popover.getByRole('button', { name: 'Проверить обновления' }).click();
    await offered.waitFor({ timeout: 20_000 });
    await popover.getByText('Быстрее подключение и новые серверы в Европе.').waitFor();
    const progress = page.getByRole('progressbar', { name: 'Загрузка обновления' }).waitFor({ timeout: 30_000 });
    await button('Обновить приложение').click();
    await progress;
    await page.getByText('Пакет скачан, подпись проверена. Настройки и подписка сохранятся.').waitFor({ timeout: 30_000 });
    const restarted = application.nextUrl(30_000);
    await button('Установить обновление').click();
    await button('Установить и перезапустить').click();
    const url = await restarted;
    assert.equal(await readFile(path.join(world.bundle, 'Contents', 'version'), 'utf8'), world.nextVersion);
    await page.goto(url);
    await page.getByRole('heading', { name: 'Эстония · Таллин' }).waitFor();
  });
});
