// @vitest-environment happy-dom
import { screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CONNECTED, DISCONNECTED, FakeCommands, TWO_SERVERS } from '../../test/fakeCommands';
import {
  button,
  click,
  pill,
  renderPage,
  settle,
  useFakeClock,
  lastRendered,
  withServers,
} from '../../test/renderPage';

useFakeClock();

describe('start-up', () => {
  it('refreshes the servers when a subscription exists and the VPN is off', async () => {
    const { commands } = await withServers();
    expect(commands.count('refreshSubscription')).toBe(1);
    expect(button('Подключить')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Нидерланды' })).toBeTruthy();
  });

  it('keeps the stored servers and says so when the start-up refresh fails', async () => {
    const { commands } = await withServers((c) =>
      c.on('refreshSubscription', () => Promise.reject('Провайдер недоступен')),
    );
    expect(commands.count('refreshSubscription')).toBe(1);
    expect(screen.getByRole('alert').textContent).toBe(
      'Не удалось обновить серверы. Используется сохранённая подписка.',
    );
    expect(screen.getAllByRole('button', { pressed: true })[0]!.textContent).toContain('Нидерланды');
  });

  it('does not refresh while connected', async () => {
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    expect(commands.count('refreshSubscription')).toBe(0);
    expect(pill().textContent).toBe('Подключено');
    expect(screen.getByText('Чтобы сменить сервер или правила, сначала отключите VPN.')).toBeTruthy();
  });

  it('shows the failure of get_subscription and the empty state', async () => {
    const commands = new FakeCommands().on('getSubscription', () =>
      Promise.reject('Сохранённая подписка повреждена. Импортируйте её заново.'),
    );
    await renderPage(commands);
    expect(screen.getByRole('alert').textContent).toBe('Сохранённая подписка повреждена. Импортируйте её заново.');
    expect(screen.getByText('Начните с подписки')).toBeTruthy();
    expect(button('Сначала добавьте подписку').getAttribute('aria-disabled')).toBe('true');
  });
});

describe('status polling', () => {
  it('polls every three seconds, and a failure shows the unknown status until the next success', async () => {
    const { commands } = await withServers();
    const before = commands.count('vpnStatus');
    commands.on('vpnStatus', () => Promise.reject('Контроллер не отвечает'));
    await settle(3000);
    expect(commands.count('vpnStatus')).toBe(before + 1);
    expect(pill().textContent).toBe('Статус неизвестен');
    expect(screen.getByRole('alert').textContent).toBe(
      'Контроллер не отвечает Проверка будет повторена автоматически. Можно повторить отключение или закрыть Tovalk VPN.',
    );
    expect(button('Проверить все').hasAttribute('disabled')).toBe(true);

    commands.on('vpnStatus', async () => DISCONNECTED);
    await settle(3000);
    expect(pill().textContent).toBe('Не подключено');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Проверить все').hasAttribute('disabled')).toBe(false);
  });

  it('never has two status requests open at once', async () => {
    const { commands } = await withServers();
    const slow = commands.hold('vpnStatus');
    await settle(3000);
    const asked = commands.count('vpnStatus');
    await settle(9000);
    expect(commands.count('vpnStatus')).toBe(asked);
    slow.resolve(DISCONNECTED);
    await settle(3000);
    expect(commands.count('vpnStatus')).toBe(asked + 1);
  });
});

describe('connecting', () => {
  it('a status answer sent before the connect does not overwrite the connect result', async () => {
    const { commands } = await withServers();
    const early = commands.hold('vpnStatus');
    await settle(3000); // the poll is now in flight
    const connect = commands.hold('startVpn');
    await click(button('Подключить'));
    expect(pill().textContent).toBe('Подключение…');
    expect(button('Подождите…').getAttribute('aria-disabled')).toBe('true');

    early.resolve(DISCONNECTED); // answered late, still says "off"
    await settle();
    expect(pill().textContent).toBe('Подключение…');

    connect.resolve(CONNECTED);
    await settle();
    expect(pill().textContent).toBe('Подключено');
    expect(button('Отключить').className).toContain('disconnect');
    expect(commands.argsOf('startVpn')).toEqual([['system', ['/Applications/Google Chrome.app']]]);
  });

  it('a status poll that was sent earlier and answers late is dropped even after the connect ended', async () => {
    const { commands } = await withServers();
    const early = commands.hold('vpnStatus');
    await settle(3000);
    await click(button('Подключить'));
    expect(pill().textContent).toBe('Подключено');
    early.resolve(DISCONNECTED);
    await settle();
    expect(pill().textContent).toBe('Подключено');
  });

  it('a failed connect shows its message and asks for the status once', async () => {
    const { commands } = await withServers((c) => c.on('startVpn', () => Promise.reject('Не удалось запустить ядро')));
    const polls = commands.count('vpnStatus');
    commands.on('vpnStatus', async () => ({ connected: false, message: 'Не подключено' }));
    await click(button('Подключить'));
    expect(commands.count('vpnStatus')).toBe(polls + 1);
    expect(screen.getByRole('alert').textContent).toBe('Не удалось запустить ядро');
    expect(pill().textContent).toBe('Не подключено');
    expect(button('Подключить').getAttribute('aria-disabled')).toBe('false');
  });

  it('the status asked after a failed disconnect shows the real state', async () => {
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    commands.on('stopVpn', () => Promise.reject('Контроллер не ответил'));
    await click(button('Отключить'));
    expect(commands.count('stopVpn')).toBe(1);
    expect(screen.getByRole('alert').textContent).toBe('Контроллер не ответил');
    expect(pill().textContent).toBe('Подключено');
  });

  it('counts the connection time from the first connected status', async () => {
    const { commands } = await withServers();
    await click(button('Подключить'));
    commands.on('vpnStatus', async () => CONNECTED);
    await settle(65_000);
    expect(screen.getByLabelText('Время подключения').textContent).toBe('00:01:05');
    commands.on('vpnStatus', async () => DISCONNECTED);
    await click(button('Отключить'));
    expect(screen.queryByLabelText('Время подключения')).toBeNull();
  });

  it('counts from the start of the tunnel when the application knows it', async () => {
    const started = Date.now() - (2 * 3600 + 3 * 60 + 4) * 1000;
    const since = { ...CONNECTED, connected_since: started };
    // A page opened (or reloaded) while connected goes on with the count.
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => since));
    expect(screen.getByLabelText('Время подключения').textContent).toBe('02:03:04');
    await settle(3000);
    expect(screen.getByLabelText('Время подключения').textContent).toBe('02:03:07');
    // A later start (the tunnel started again) is taken as soon as it is told.
    commands.on('vpnStatus', async () => ({ ...CONNECTED, connected_since: Date.now() - 10_000 }));
    await settle(3000);
    expect(screen.getByLabelText('Время подключения').textContent).toBe('00:00:10');
    // An answer without a start keeps the count it has.
    commands.on('vpnStatus', async () => CONNECTED);
    await settle(3000);
    expect(screen.getByLabelText('Время подключения').textContent).toBe('00:00:13');
  });

  it('a connect answer with the start counts from it', async () => {
    const { commands } = await withServers((c) =>
      c.on('startVpn', async () => ({ ...CONNECTED, connected_since: Date.now() - 2000 })),
    );
    await click(button('Подключить'));
    expect(commands.count('startVpn')).toBe(1);
    expect(screen.getByLabelText('Время подключения').textContent).toBe('00:00:02');
  });

  it('shows the unstable-connection texts while the tunnel is up but checks fail', async () => {
    await withServers((c) =>
      c.on('vpnStatus', async () => ({ connected: true, message: 'Связь нестабильна: проверочные сайты не отвечают' })),
    );
    expect(pill().textContent).toBe('Связь нестабильна');
    expect(pill().className).toContain('degraded');
    expect(screen.getByText('Туннель включён · проверяем связь')).toBeTruthy();
    expect(
      screen.getByText(
        'Проверочные сайты временно не отвечают. VPN остаётся включён; можно дождаться восстановления или отключить его вручную.',
      ),
    ).toBeTruthy();
  });
});

describe('server list', () => {
  it('selects a server through the application and shows the answer', async () => {
    const { commands } = await withServers((c) =>
      c.on('selectServer', async (id) => ({ ...TWO_SERVERS, selectedServerId: id })),
    );
    const list = screen.getByRole('list', { name: 'Серверы' });
    await click(within(list).getByText('Германия'));
    expect(commands.argsOf('selectServer')).toEqual([['server-2']]);
    expect(screen.getByRole('heading', { name: 'Германия' })).toBeTruthy();
    expect(within(list).getByText('Выбрано для подключения').closest('button')!.textContent).toContain('Германия');
  });

  it('filters by search text and protocol tab and says when nothing is left', async () => {
    await withServers();
    await click(screen.getByRole('tab', { name: 'Hysteria2' }));
    const list = screen.getByRole('list', { name: 'Серверы' });
    expect(
      within(list)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual([expect.stringContaining('Германия')]);
    await click(screen.getByRole('tab', { name: 'XHTTP' }));
    expect(screen.getByText('Ничего не найдено')).toBeTruthy();
    expect(screen.getByText('Измените запрос или выберите другой протокол.')).toBeTruthy();
  });

  it('rows and refresh are disabled while connected', async () => {
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    expect(button('↻ Обновить').hasAttribute('disabled')).toBe(true);
    const rows = within(screen.getByRole('list', { name: 'Серверы' })).getAllByRole('button');
    expect(rows.every((r) => r.hasAttribute('disabled'))).toBe(true);
    await lastRendered().page.subscription.select('server-2');
    expect(commands.count('selectServer')).toBe(0);
  });

  it('warns about skipped profiles', async () => {
    await withServers((c) => c.on('refreshSubscription', async () => ({ ...TWO_SERVERS, skippedServers: 3 })));
    expect(
      screen.getByText(
        'Не добавлено профилей: 3. Их формат или параметры пока не поддерживаются. Остальные серверы доступны.',
      ),
    ).toBeTruthy();
  });
});
