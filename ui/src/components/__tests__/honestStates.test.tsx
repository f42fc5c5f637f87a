// @vitest-environment happy-dom
// What the status pill, the connection card and the notices say while answers
// are on their way, after a dismissal and after the situation has moved on.
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CONNECTED, DISCONNECTED, FakeCommands, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, pill, renderPage, settle, useFakeClock, withServers } from '../../test/renderPage';

useFakeClock();

describe('the pill during an operation', () => {
  it('says "Отключение…" while a disconnect runs and "Подключение…" while a connect runs', async () => {
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    const stop = commands.hold('stopVpn');
    await click(button('Отключить'));
    expect(pill().textContent).toBe('Отключение…');
    stop.resolve(DISCONNECTED);
    await settle();
    expect(pill().textContent).toBe('Не подключено');

    commands.on('vpnStatus', async () => DISCONNECTED);
    const start = commands.hold('startVpn');
    await click(button('Подключить'));
    expect(pill().textContent).toBe('Подключение…');
    start.resolve(CONNECTED);
    await settle();
    expect(pill().textContent).toBe('Подключено');
  });
});

describe('a closed status notice', () => {
  it('hides the notice only: the pill and the locked checks keep the failure until an answer changes it', async () => {
    const { commands } = await withServers();
    commands.on('vpnStatus', () => Promise.reject('Контроллер не отвечает'));
    await settle(3000);
    expect(pill().textContent).toBe('Статус неизвестен');
    await click(button('Скрыть сообщение'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(pill().textContent).toBe('Статус неизвестен');
    expect(button('Проверить все').hasAttribute('disabled')).toBe(true);

    // The same failure again: still closed.
    await settle(3000);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(pill().textContent).toBe('Статус неизвестен');

    // Another failure is news and shows again.
    commands.on('vpnStatus', () => Promise.reject('Ответ контроллера повреждён'));
    await settle(3000);
    expect(screen.getByRole('alert').textContent).toContain('Ответ контроллера повреждён');

    // A success clears both; the next failure of the first kind shows once more.
    await click(button('Скрыть сообщение'));
    commands.on('vpnStatus', async () => DISCONNECTED);
    await settle(3000);
    expect(pill().textContent).toBe('Не подключено');
    expect(button('Проверить все').hasAttribute('disabled')).toBe(false);
    commands.on('vpnStatus', () => Promise.reject('Контроллер не отвечает'));
    await settle(3000);
    expect(screen.getByRole('alert').textContent).toContain('Контроллер не отвечает');
  });
});

describe('a connect failure', () => {
  it('stays while the situation it met holds and goes once a status answer shows another', async () => {
    const { commands } = await withServers();
    commands.on('startVpn', () => Promise.reject('Некорректный ответ системного контроллера'));
    await click(button('Подключить'));
    expect(screen.getByRole('alert').textContent).toBe('Некорректный ответ системного контроллера');

    // The same situation, answer after answer, and a visit to another section.
    await settle(9000);
    await click(button('Подписка'));
    await click(button('Подключение'));
    expect(screen.getByRole('alert').textContent).toBe('Некорректный ответ системного контроллера');

    // The tunnel came up after all (by another route): the failure no longer applies.
    commands.on('vpnStatus', async () => CONNECTED);
    await settle(3000);
    expect(pill().textContent).toBe('Подключено');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed disconnect whose follow-up status already differs still shows what failed', async () => {
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    commands.on('stopVpn', () => Promise.reject('Контроллер не ответил'));
    commands.on('vpnStatus', async () => DISCONNECTED);
    await click(button('Отключить'));
    expect(pill().textContent).toBe('Не подключено');
    expect(screen.getByRole('alert').textContent).toBe('Контроллер не ответил');
    await settle(3000);
    expect(screen.getByRole('alert').textContent).toBe('Контроллер не ответил');
  });
});

describe('start-up before the first answers', () => {
  const ONBOARDING = [
    'Начните с подписки',
    'Оформить подписку',
    '+ Добавить',
    'Подписка не добавлена',
    'Выберите свой маршрут',
  ];

  it('a returning user sees a neutral loading state, never the first-start offer or "Не подключено"', async () => {
    const commands = new FakeCommands();
    const subscription = commands.hold('getSubscription');
    const status = commands.hold('vpnStatus');
    await renderPage(commands);
    for (const text of ONBOARDING) expect(screen.queryByText(text), text).toBeNull();
    expect(pill().textContent).toBe('Проверяем статус…');
    expect(screen.queryByText('Готовы к подключению')).toBeNull();
    expect(screen.getByRole('region', { name: 'Локации' }).getAttribute('aria-busy')).toBe('true');

    subscription.resolve(TWO_SERVERS);
    await settle();
    expect(screen.getByRole('list', { name: 'Серверы' })).toBeTruthy();
    expect(pill().textContent).toBe('Проверяем статус…');
    status.resolve(CONNECTED);
    await settle();
    expect(pill().textContent).toBe('Подключено');
    for (const text of ONBOARDING) expect(screen.queryByText(text), text).toBeNull();
  });

  it('a new user gets the first-start offer once the empty subscription has answered', async () => {
    await renderPage();
    expect(screen.getByText('Начните с подписки')).toBeTruthy();
    expect(pill().textContent).toBe('Не подключено');
  });
});

describe('long server names', () => {
  it('carry the whole name as a tooltip in the list and on the connection card', async () => {
    const name = '🇩🇪 Германия · Франкфурт-на-Майне · резервный узел для потокового видео';
    const long = { ...TWO_SERVERS, servers: [{ ...TWO_SERVERS.servers[0]!, name }, TWO_SERVERS.servers[1]!] };
    await withServers((c) => {
      c.on('getSubscription', async () => long);
      c.on('refreshSubscription', async () => long);
    });
    const shown = 'Германия · Франкфурт-на-Майне · резервный узел для потокового видео';
    expect(screen.getByRole('heading', { level: 2, name: shown }).getAttribute('title')).toBe(shown);
    const inList = screen.getByRole('list', { name: 'Серверы' }).querySelector('.server-name')!;
    expect(inList.getAttribute('title')).toBe(shown);
  });
});

describe('dimmed rows while connected', () => {
  it('say why above the list and on each row', async () => {
    await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    const reason = 'Чтобы сменить сервер или правила, сначала отключите VPN.';
    const notice = screen.getByText(reason);
    const list = screen.getByRole('list', { name: 'Серверы' });
    expect(notice.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    for (const item of list.querySelectorAll('li')) expect(item.getAttribute('title')).toBe(reason);
  });
});
