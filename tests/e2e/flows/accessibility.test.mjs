// Every screen, dialog, panel and pop-over of the page checked with axe-core:
// no serious or critical violation anywhere. The page runs against the real
// application on its dev host; states that take a real controller, update
// channel or browser hand-over to reach (connected, degraded, an offer, an
// update, running node checks, failures) come from answers the flow puts in
// place of the application's, command by command.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { SERVERS, shareLinks } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

const UPDATE = {
  enabled: true,
  phase: 'available',
  version: '0.3.0',
  notes: 'Быстрее подключение.\nНовые серверы.',
  received: 0,
  total: null,
  error: null,
};

// Once in the light appearance and once in the dark one: every text keeps its
// contrast in both.
for (const colorScheme of ['light', 'dark']) {
describe(`accessibility of every screen, ${colorScheme} appearance`, () => {
  let provider;
  let host;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    await provider.serve('sub.txt', shareLinks(SERVERS));
    host = await startDevHost({ ca_file: provider.caFile });
    browser = await launchBrowser({ colorScheme });
    page = await browser.context.newPage();
    await page.goto(host.url);
    assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), colorScheme === 'dark');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await provider?.stop();
  });

  const check = (where) => expectAccessible((expression) => page.evaluate(expression), where);
  const button = (name) => page.getByRole('button', { name, exact: true });
  const nav = (name) => page.getByRole('navigation', { name: 'Разделы' }).getByRole('button', { name, exact: true });

  /** Answers `command` in place of the application until `unanswer`; `value` may be a function of nothing. */
  async function answer(command, value, status = 200) {
    await page.unroute(`**/ipc/${command}`);
    await page.route(`**/ipc/${command}`, async (route) => {
      const body = typeof value === 'function' ? await value() : value;
      await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    });
  }
  const unanswer = (command) => page.unroute(`**/ipc/${command}`);

  it('first start, the subscription dialog and its failure, then the servers', async () => {
    await page.getByRole('heading', { name: 'Начните с подписки' }).waitFor();
    await check('first start');

    await button('У меня уже есть подписка').click();
    const dialog = page.getByRole('dialog', { name: 'Добавить Tovalk VPN' });
    await dialog.waitFor();
    await check('subscription dialog');

    await page.getByLabel('Ссылка подписки').fill(provider.url('missing.txt'));
    await dialog.getByRole('button', { name: 'Добавить', exact: true }).click();
    await dialog.getByRole('alert').waitFor();
    await check('subscription dialog with a failed import');

    await page.getByLabel('Ссылка подписки').fill(provider.url('sub.txt'));
    await dialog.getByRole('button', { name: 'Добавить', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('list', { name: 'Серверы' }).waitFor();
    await check('servers, disconnected');
  });

  it('a refresh that says what it brought', async () => {
    await button('↻ Обновить').click();
    await page.getByRole('status').filter({ hasText: /^Список обновлён в .*: 7 серверов\.$/ }).waitFor();
    await check('servers after a refresh');
  });

  it('protocol tabs and a search that finds nothing', async () => {
    await page.getByRole('tab', { name: 'Hysteria2' }).click();
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Hysteria2');
    await check('servers filtered by a protocol tab');
    await page.getByRole('searchbox', { name: 'Поиск серверов' }).fill('нет такого');
    await page.getByRole('heading', { name: 'Ничего не найдено' }).waitFor();
    await check('no server left by the filters');
    await page.getByRole('searchbox', { name: 'Поиск серверов' }).fill('');
    await page.getByRole('tab', { name: 'Все' }).click();
  });

  it('node checks while running and when finished', async () => {
    const { body: summary } = await host.call('get_subscription');
    const ids = summary.servers.map((s) => s.id);
    const states = ['reachable', 'no_response', 'error', 'checking', 'queued', 'queued', 'queued'];
    const now = Date.now();
    const running = {
      running: true,
      results: ids.map((serverId, i) => ({
        serverId,
        state: states[i],
        latencyMs: states[i] === 'reachable' ? 120 : null,
        checkedAt: i < 3 ? now : null,
      })),
    };
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await answer('node_check_status', running);
    await answer('check_nodes', async () => {
      await held;
      // One result older than five minutes: the stale badge is checked too.
      const results = running.results.map((r, i) => ({ ...r, state: states[i % 3], checkedAt: now - (i === 0 ? 400_000 : 0) }));
      return { running: false, results };
    });
    try {
      await button('Проверить все').click();
      await page.getByText(`Проверено 3 из ${ids.length}`).waitFor();
      await check('node checks running');
      release();
      await button('Проверить все').waitFor();
      await page.getByText('Проверить снова').waitFor();
      await check('node check results');
    } finally {
      release();
      await unanswer('node_check_status');
      await unanswer('check_nodes');
    }
  });

  it('the routing panel in each mode and the application picker', async () => {
    await nav('Маршрутизация').click();
    await page.getByRole('heading', { name: 'Решайте, что идёт через VPN' }).waitFor();
    await check('routing, whole computer');
    await page.getByRole('button', { name: /Выбранные напрямую/ }).click();
    await check('routing, selected directly');
    await page.getByRole('button', { name: /Выбранные через VPN/ }).click();
    await page.getByRole('group', { name: /теперь/ }).waitFor();
    await check('routing, asking before the selection changes its meaning');
    await button('Переключить').click();
    await page.getByRole('button', { name: /Выбранные через VPN/, pressed: true }).waitFor();
    await check('routing, selected through the VPN');
    await button('Выбрать приложения').click();
    await page.getByRole('dialog', { name: 'Приложения и процессы' }).waitFor();
    await check('application picker');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Приложения и процессы' }).waitFor({ state: 'detached' });
  });

  it('the subscription panel and the replace dialog', async () => {
    await nav('Подписка').click();
    await page.getByRole('heading', { level: 1, name: 'Ваша подписка' }).waitFor();
    await check('subscription panel');
    await button('Заменить подписку').click();
    await page.getByRole('dialog', { name: 'Добавить Tovalk VPN' }).waitFor();
    await check('replace subscription dialog');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  });

  it('error notices, each in its place', async () => {
    await answer('refresh_subscription', 'Провайдер недоступен', 502);
    await answer('open_subscription_page', 'Браузер не найден', 500);
    try {
      await button('Обновить серверы').click();
      await page.getByRole('alert').filter({ hasText: 'Провайдер недоступен' }).waitFor();
      await button('Оформить подписку').click();
      await page.getByRole('alert').filter({ hasText: 'Не удалось открыть браузер' }).waitFor();
      await check('subscription panel with failures');
    } finally {
      await unanswer('refresh_subscription');
      await unanswer('open_subscription_page');
    }

    await nav('Подключение').click();
    await answer('start_vpn', 'Контроллер не запущен', 500);
    await answer('vpn_status', 'Контроллер не отвечает', 500);
    try {
      await button('Подключить').click();
      await page.getByRole('alert').filter({ hasText: 'Контроллер не запущен' }).waitFor();
      await page.locator('.status-pill', { hasText: 'Статус неизвестен' }).waitFor();
      await check('connection section with failures');
    } finally {
      await unanswer('start_vpn');
      await unanswer('vpn_status');
    }
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor();
    await page.getByRole('button', { name: 'Скрыть сообщение' }).first().click();
    await page.getByRole('alert').filter({ hasText: 'Контроллер не запущен' }).waitFor({ state: 'detached' });
  });

  it('connected and degraded', async () => {
    await answer('vpn_status', { connected: true, message: 'Подключено' });
    try {
      await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor();
      await check('connection section, connected');
      await nav('Маршрутизация').click();
      await page.getByText('Правила можно изменить после отключения VPN.').waitFor();
      await check('routing, locked while connected');
      await nav('Подключение').click();
      await answer('vpn_status', { connected: true, message: 'Связь нестабильна' });
      await page.locator('.status-pill.degraded', { hasText: 'Связь нестабильна' }).waitFor();
      await check('connection section, degraded');
    } finally {
      await unanswer('vpn_status');
    }
    await page.locator('.status-pill', { hasText: 'Не подключено' }).waitFor();
  });

  it('the import offer', async () => {
    await answer('pending_import', { id: 'offer-1', host: 'sub.example.com' });
    await answer('dismiss_import', null);
    try {
      await page.getByRole('heading', { name: 'Заменить текущую подписку?' }).waitFor();
      await check('import offer');
      await button('Отмена').click();
      await page.getByRole('heading', { name: 'Заменить текущую подписку?' }).waitFor({ state: 'detached' });
    } finally {
      await unanswer('pending_import');
      await unanswer('dismiss_import');
    }
  });

  it('the updates pop-over in each phase', async () => {
    const popover = page.getByRole('dialog', { name: 'Обновления приложения' });
    await button('Обновления приложения').click();
    await popover.waitFor();
    await check('updates unavailable');
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });

    try {
      await answer('update_status', UPDATE);
      await popover.getByRole('heading', { name: 'Tovalk VPN 0.3.0' }).waitFor();
      await check('update available');
      await answer('update_status', { ...UPDATE, phase: 'downloading', received: 5 * 1048576, total: 16 * 1048576 });
      await popover.getByText('Загружаем: 5,0 МБ из 16,0 МБ').waitFor();
      await check('update downloading');
      await answer('update_status', { ...UPDATE, phase: 'ready' });
      await popover.getByRole('button', { name: 'Установить обновление' }).click();
      await popover.getByText('VPN будет отключён, а Tovalk VPN перезапустится. Продолжить?').waitFor();
      await check('install confirmation');
      await page.keyboard.press('Escape');
      await popover.waitFor({ state: 'detached' });
    } finally {
      await unanswer('update_status');
    }
  });

  it('diagnostics: the state, the journal, the copied report and its failure', async () => {
    const DIAGNOSTICS = {
      version: '0.2.16',
      controllerServing: true,
      controllerPresent: true,
      xrayPresent: false,
      singBoxPresent: true,
      routingMode: 'system-singbox',
      connected: true,
      message: 'Связь нестабильна — VPN остаётся включён',
      records: [
        { ts: 1_700_000_060, event: 'stopped', server: '🇫🇮 Финляндия' },
        { ts: 1_700_000_030, event: 'probe-failed', server: '🇫🇮 Финляндия', gstatic: false, cloudflare: true, detail: 'consecutive_failures=1' },
        { ts: 1_700_000_000, event: 'started', server: '🇫🇮 Финляндия' },
      ],
    };
    await nav('Диагностика').click();
    await page.getByText('Журнал пуст. События появятся после первого подключения.').waitFor();
    await check('diagnostics, empty journal');
    try {
      await answer('diagnostics', DIAGNOSTICS);
      await page.locator('.journal').waitFor();
      await check('diagnostics with records');
      await answer('copy_text', 'Не удалось скопировать отчёт.', 400);
      await page.evaluate(() => {
        // The dev host copies through the browser; here the browser refuses.
        navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
      });
      await button('Скопировать отчёт').click();
      await page.getByRole('alert').filter({ hasText: 'Не удалось скопировать отчёт.' }).waitFor();
      await check('diagnostics, copy failed');
    } finally {
      await unanswer('diagnostics');
      await unanswer('copy_text');
    }
    await nav('Подключение').click();
  });
});
}
