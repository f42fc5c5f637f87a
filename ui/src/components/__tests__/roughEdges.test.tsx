// @vitest-environment happy-dom
// What a new user meets first: notices that stay in their place, a page that
// stays still while nothing changes, and the rules that are easy to break
// without any screen looking wrong at first sight.
import { act, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { CONNECTED, DISCONNECTED, FakeCommands, TWO_SERVERS, view } from '../../test/fakeCommands';
import {
  button,
  click,
  lastRendered,
  pill,
  renderPage,
  settle,
  type,
  useFakeClock,
  withServers,
} from '../../test/renderPage';
import { STATUS_INTERVAL_MS } from '../../model/connection';
import { STARTUP_REFRESH_FAILED } from '../../model/subscription';
import type { PageState } from '../../model/state';
import type { SlicePatch } from '../../model/store';

useFakeClock();

const alerts = () => screen.queryAllByRole('alert').map((a) => a.textContent);

describe('error notices', () => {
  it('the start-up refresh failure stays out of the replace dialog, and a working import clears it', async () => {
    await withServers((c) => c.on('refreshSubscription', () => Promise.reject('Провайдер недоступен')));
    await click(button('Подписка'));
    expect(alerts()).toEqual([STARTUP_REFRESH_FAILED]);

    await click(button('Заменить подписку'));
    const dialog = screen.getByRole('dialog', { name: 'Добавить Tovalk VPN' });
    expect(within(dialog).queryByRole('alert')).toBeNull();

    // The dialog's own failure is shown in it, and only once on the page.
    lastRendered().commands.on('importSubscription', () => Promise.reject('Ссылка не открывается'));
    await type(dialog.querySelector('input')!, 'https://p.example/s');
    await click(within(dialog).getByRole('button', { name: 'Добавить' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Ссылка не открывается');
    expect(alerts().filter((t) => t === 'Ссылка не открывается')).toHaveLength(1);

    lastRendered().commands.on('importSubscription', async () => TWO_SERVERS);
    await click(within(dialog).getByRole('button', { name: 'Добавить' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(alerts()).toEqual([]);
  });

  it('each notice can be dismissed on its own, and the same action failing again brings back its notice', async () => {
    const { commands } = await withServers((c) => {
      c.on('startVpn', () => Promise.reject('Контроллер не запущен'));
      c.on('checkNodes', () => Promise.reject('Проверка уже идёт'));
    });
    await click(button('Подключить'));
    await click(button('Проверить все'));
    expect(alerts()).toEqual(['Контроллер не запущен', 'Проверка уже идёт']);

    const close = screen.getAllByRole('button', { name: 'Скрыть сообщение' });
    expect(close).toHaveLength(2);
    await click(close[0]!);
    expect(alerts()).toEqual(['Проверка уже идёт']);

    commands.on('startVpn', () => Promise.reject('Ядро не запустилось'));
    await click(button('Подключить'));
    expect(alerts()).toEqual(['Ядро не запустилось', 'Проверка уже идёт']);
    // A newer outcome of the same action replaces its notice: success clears it.
    commands.on('checkNodes', async () => ({ running: false, results: [] }));
    await click(button('Проверить все'));
    expect(alerts()).toEqual(['Ядро не запустилось']);
  });
});

describe('an idle page', () => {
  it('does not redraw while the polls bring the same answers', async () => {
    const { page } = await withServers((c) => c.on('updateStatus', async () => view({ phase: 'current' })));
    await settle(6000);
    const before = page.store.changes;
    await settle(30_000);
    expect(page.store.changes).toBe(before);
  });

  it('redraws once a second while connected, for the connection time only', async () => {
    const { page } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    await settle(6000);
    const before = page.store.changes;
    await settle(30_000);
    expect(page.store.changes - before).toBe(30);
    expect(screen.getByLabelText('Время подключения').textContent).toBe('00:00:36');
  });

  it('redraws when a node badge turns stale, and not before', async () => {
    const { page } = await withServers();
    await settle(6000); // past the automatic update check
    const checkedAt = Date.now();
    await act(async () =>
      page.store.update('nodeChecks', {
        status: {
          running: false,
          results: [{ serverId: 'server-1', state: 'reachable', latencyMs: 80, checkedAt }],
        },
      }),
    );
    const before = page.store.changes;
    await settle(299_000);
    expect(page.store.changes).toBe(before);
    await settle(2000);
    expect(page.store.changes).toBe(before + 1);
    expect(screen.getByText('Проверить снова')).toBeTruthy();
  });
});

describe('rules no screen shows broken at first sight', () => {
  it('the node-check hint follows the connection: disconnect to check from your own network', async () => {
    const { commands } = await withServers();
    expect(
      screen.getByText('Проверка проходит через каждый сервер. После смены сети запустите её снова.'),
    ).toBeTruthy();
    expect(screen.queryByText('Отключите Tovalk VPN, чтобы проверить серверы из вашей сети.')).toBeNull();
    commands.on('vpnStatus', async () => CONNECTED);
    await settle(STATUS_INTERVAL_MS);
    expect(screen.getByText('Отключите Tovalk VPN, чтобы проверить серверы из вашей сети.')).toBeTruthy();
    expect(
      screen.queryByText('Проверка проходит через каждый сервер. После смены сети запустите её снова.'),
    ).toBeNull();
  });

  it('"Проверить все" is disabled in every locked state and enabled otherwise', async () => {
    const { page } = await withServers();
    const disabled = () => button('Проверить все').hasAttribute('disabled');
    expect(disabled()).toBe(false);
    const patches: SlicePatch<PageState>[] = [
      { connection: { status: CONNECTED } },
      { connection: { operation: 'connecting' } },
      { subscription: { task: 'refreshing' } },
      { updates: { view: view({ phase: 'installing' }) } },
      { connection: { statusError: 'Контроллер не отвечает' } },
    ];
    for (const patch of patches) {
      const saved = page.store.state;
      await act(async () => page.store.patch(patch));
      expect(disabled(), JSON.stringify(patch)).toBe(true);
      await act(async () => page.store.set(saved));
      expect(disabled()).toBe(false);
    }
  });

  it('a start-up status answer that arrives after an operation began neither shows nor refreshes', async () => {
    const commands = new FakeCommands().on('getSubscription', async () => TWO_SERVERS);
    const status = commands.hold('vpnStatus');
    const { page } = await renderPage(commands);
    expect(commands.count('refreshSubscription')).toBe(0);
    // An operation starts and ends while the start-up status is still on its way.
    await act(async () =>
      page.store.update('connection', (c) => ({
        operationEpoch: c.operationEpoch + 2,
        status: CONNECTED,
        statusKnown: true,
      })),
    );
    status.resolve(DISCONNECTED);
    await settle();
    expect(commands.count('refreshSubscription')).toBe(0);
    expect(pill().textContent).toBe('Подключено');
  });

  it('a server cannot be chosen while a node-check run is in progress', async () => {
    const { page, commands } = await withServers();
    const run = commands.hold('checkNodes');
    await click(button('Проверить все'));
    const rows = within(screen.getByRole('list', { name: 'Серверы' })).getAllByRole('button');
    expect(rows.every((row) => row.hasAttribute('disabled'))).toBe(true);
    await act(async () => page.subscription.select('server-2'));
    expect(commands.count('selectServer')).toBe(0);
    run.resolve({ running: false, results: [] });
    await settle();
    await click(rows[1]!);
    expect(commands.count('selectServer')).toBe(1);
  });

  it('the offer cannot be accepted while the page is busy', async () => {
    const { page, commands } = await withServers((c) =>
      c.on('pendingImport', async () => ({ id: 'offer-1', host: 'sub.example.com' })),
    );
    const accept = () => button('Заменить подписку');
    const refresh = commands.hold('refreshSubscription');
    await click(button('↻ Обновить'));
    expect(accept().hasAttribute('disabled')).toBe(true);
    await act(async () => page.offer.accept());
    expect(commands.count('acceptImport')).toBe(0);
    refresh.resolve(TWO_SERVERS);
    await settle();
    expect(accept().hasAttribute('disabled')).toBe(false);
    await click(accept());
    expect(commands.count('acceptImport')).toBe(1);
  });

  it('the status is asked at start and then every 3000 ms, not more often', async () => {
    const { commands } = await withServers();
    const first = commands.count('vpnStatus');
    await settle(STATUS_INTERVAL_MS - 1);
    expect(commands.count('vpnStatus')).toBe(first);
    await settle(1);
    expect(commands.count('vpnStatus')).toBe(first + 1);
    await settle(2 * STATUS_INTERVAL_MS);
    expect(commands.count('vpnStatus')).toBe(first + 3);
    expect(STATUS_INTERVAL_MS).toBe(3000);
  });
});

describe('small things a careful user notices', () => {
  const popover = () => screen.queryByRole('dialog', { name: 'Обновления приложения' });
  const germany = () => screen.getByRole('button', { name: /Германия/, pressed: false });

  it('a click beside the pop-over the user opened only closes it; beside one that opened by itself it also does its work', async () => {
    let current = view({ phase: 'idle' });
    const { commands } = await withServers((c) => c.on('updateStatus', async () => current));
    await click(button('Обновления приложения'));
    expect(popover()).not.toBeNull();
    await click(germany());
    expect(popover()).toBeNull();
    expect(commands.count('selectServer')).toBe(0);

    current = view({ phase: 'available', version: '0.3.0' });
    await settle(1000);
    expect(popover()).not.toBeNull();
    await click(germany());
    expect(popover()).toBeNull();
    expect(commands.argsOf('selectServer')).toEqual([['server-2']]);
  });

  it('the dialog forgets the failure of the last link once another one is typed', async () => {
    const commands = new FakeCommands().on('importSubscription', () => Promise.reject('Ссылка не открывается'));
    await renderPage(commands);
    await click(button('У меня уже есть подписка'));
    const dialog = screen.getByRole('dialog', { name: 'Добавить Tovalk VPN' });
    const field = dialog.querySelector('input')!;
    await type(field, 'https://p.example/old');
    await click(within(dialog).getByRole('button', { name: 'Добавить' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Ссылка не открывается');
    await type(field, 'https://p.example/new');
    await settle();
    expect(within(dialog).queryByRole('alert')).toBeNull();
  });

  it('the picker tells two programs of the same name apart by their folder', async () => {
    const node = (folder: string) => ({ name: 'node', path: `process-file://${folder}/node`, processCount: 1 });
    await withServers((c) =>
      c.on('listRunningApps', async () => [
        node('/opt/homebrew/bin'),
        node('/usr/local/bin'),
        { name: 'Telegram', path: '/Applications/Telegram.app', processCount: 2 },
      ]),
    );
    await click(button('Маршрутизация'));
    await click(button(/Выбранные через VPN/));
    await click(button('Выбрать приложения'));
    const rows = [...screen.getByRole('dialog', { name: 'Приложения и процессы' }).querySelectorAll('li')];
    expect(rows.map((li) => li.querySelector('.app-sub')!.textContent)).toEqual([
      'Процесс · 1 процесс · /opt/homebrew/bin',
      'Процесс · 1 процесс · /usr/local/bin',
      '2 процесса',
    ]);
    expect(rows.map((li) => li.title)).toEqual(['/opt/homebrew/bin', '/usr/local/bin', '/Applications']);
  });

  it('each section opens at its top', async () => {
    await withServers();
    const scrolled = vi.spyOn(window, 'scrollTo').mockImplementation(() => {});
    try {
      await click(button('Маршрутизация'));
      expect(scrolled).toHaveBeenLastCalledWith(0, 0);
      scrolled.mockClear();
      await click(button('Диагностика'));
      expect(scrolled).toHaveBeenLastCalledWith(0, 0);
    } finally {
      scrolled.mockRestore();
    }
  });

  it('"↻ Обновить" says what it brought and when', async () => {
    const three = {
      ...TWO_SERVERS,
      servers: [...TWO_SERVERS.servers, { id: 'server-3', name: '🇫🇮 Финляндия', protocol: 'Hysteria2' }],
    };
    const { commands } = await withServers();
    expect(screen.queryByText(/Список обновлён/)).toBeNull();
    commands.on('refreshSubscription', async () => three);
    await click(button('↻ Обновить'));
    const status = screen.getByText(/^Список обновлён в \d{1,2}:\d{2}:\d{2}: 3 сервера\.$/);
    expect(status.getAttribute('role')).toBe('status');
    commands.on('refreshSubscription', () => Promise.reject('Провайдер недоступен'));
    await click(button('↻ Обновить'));
    expect(screen.queryByText(/Список обновлён/)).toBeNull();
    expect(alerts()).toContain('Провайдер недоступен');
  });
});
