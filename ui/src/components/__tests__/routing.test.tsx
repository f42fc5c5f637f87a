// @vitest-environment happy-dom
import { act, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { RunningApp } from '../../ipc';
import { ROUTING_MODE_KEY, SELECTION_KEY } from '../../rules/routing';
import { CONNECTED, FakeCommands, MemoryStorage, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, renderPage, settle, type, useFakeClock, lastRendered } from '../../test/renderPage';

useFakeClock();

const APPS: RunningApp[] = [
  { name: 'Google Chrome', path: '/Applications/Google Chrome.app', processCount: 12 },
  { name: 'Telegram', path: '/Applications/Telegram.app', processCount: 1 },
  { name: 'python3', path: 'process-file:///usr/bin/python3', processCount: 2 },
];

async function openRouting(storage = new MemoryStorage(), setup: (c: FakeCommands) => void = () => {}) {
  const commands = new FakeCommands()
    .on('getSubscription', async () => TWO_SERVERS)
    .on('listRunningApps', async () => APPS);
  setup(commands);
  await renderPage(commands, storage);
  await click(button('Маршрутизация'));
  return commands;
}

const chips = () =>
  within(screen.getByRole('list', { name: 'Выбранные приложения' }))
    .getAllByRole('listitem')
    .map((li) => li.textContent);
const picker = () => screen.queryByRole('dialog', { name: 'Приложения и процессы' });
const row = (name: string) => within(picker()!).getByRole('switch', { name: new RegExp(name) });

describe('routing section', () => {
  it('asks for the application list after the subscription and the status at start-up', async () => {
    const commands = await openRouting();
    const names = commands.calls.map((c) => c.name);
    expect(names.indexOf('getSubscription')).toBe(0);
    expect(names.indexOf('vpnStatus')).toBeGreaterThan(0);
    expect(names.indexOf('listRunningApps')).toBeGreaterThan(names.indexOf('vpnStatus'));
    expect(commands.count('listRunningApps')).toBe(1);
  });

  it('starts in whole-computer mode with the default selection', async () => {
    const storage = new MemoryStorage();
    await openRouting(storage);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Ваши правила');
    expect(button(/Весь компьютер/).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('Один маршрут для всего компьютера')).toBeTruthy();
    expect(lastRendered().page.store.state.routing.selection).toEqual(['/Applications/Google Chrome.app']);
  });

  it('remembers the mode and the selection, and connects with them', async () => {
    const storage = new MemoryStorage();
    const commands = await openRouting(storage);
    await click(button(/Выбранные через VPN/));
    expect(storage.getItem(ROUTING_MODE_KEY)).toBe('selected');
    expect(chips()).toEqual(['Google Chrome']);
    await click(button('Выбрать приложения'));
    await click(row('Telegram'));
    await click(row('python3'));
    expect(JSON.parse(storage.getItem(SELECTION_KEY)!)).toEqual([
      '/Applications/Google Chrome.app',
      '/Applications/Telegram.app',
      'process-file:///usr/bin/python3',
    ]);
    expect(within(picker()!).getByText('Выбрано: 3')).toBeTruthy();
    await click(within(picker()!).getByRole('button', { name: 'Готово' }));
    expect(chips()).toEqual(['Google Chrome', 'Telegram', 'python3']);
    await click(button('Подключить'));
    expect(commands.argsOf('startVpn')).toEqual([
      [
        'selected',
        ['/Applications/Google Chrome.app', '/Applications/Telegram.app', 'process-file:///usr/bin/python3'],
      ],
    ]);
  });

  it('needs applications before connecting in a per-application mode', async () => {
    const storage = new MemoryStorage({ [ROUTING_MODE_KEY]: 'bypass' });
    await openRouting(storage);
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe('Напрямую 1');
    expect(screen.getByText('Остальные приложения используют VPN.')).toBeTruthy();
    await click(button('Выбрать приложения'));
    await click(row('Google Chrome'));
    expect(button('Выберите приложения').getAttribute('aria-disabled')).toBe('true');
    expect(within(picker()!).getByText('ПРЯМОЕ ПОДКЛЮЧЕНИЕ')).toBeTruthy();
  });

  it('says what a switch between the two per-application modes does before it happens, with a way back', async () => {
    const storage = new MemoryStorage({
      [ROUTING_MODE_KEY]: 'selected',
      [SELECTION_KEY]:
        '["/Applications/Google Chrome.app","/Applications/Telegram.app","process-file:///usr/bin/python3"]',
    });
    await openRouting(storage);
    const pressed = () =>
      screen.getAllByRole('button', { pressed: true }).map((b) => b.querySelector('.mode-title')?.textContent);
    const question = () => screen.queryByRole('group', { name: /теперь/ });

    button(/Выбранные напрямую/).focus();
    await click(button(/Выбранные напрямую/));
    expect(question()?.textContent).toContain(
      '3 приложения теперь будут работать напрямую. Остальные приложения — через VPN.',
    );
    expect(pressed()).toEqual(['Выбранные через VPN']);
    expect(storage.getItem(ROUTING_MODE_KEY)).toBe('selected');
    expect(document.activeElement).toBe(button('Переключить'));

    await click(button('Оставить как было'));
    expect(question()).toBeNull();
    expect(pressed()).toEqual(['Выбранные через VPN']);
    expect(document.activeElement).toBe(button(/Выбранные напрямую/));

    await click(button(/Выбранные напрямую/));
    await click(button('Переключить'));
    expect(question()).toBeNull();
    expect(pressed()).toEqual(['Выбранные напрямую']);
    expect(storage.getItem(ROUTING_MODE_KEY)).toBe('bypass');
    expect(document.activeElement).toBe(button(/Выбранные напрямую/));

    // And back: the same selection now goes through the VPN.
    await click(button(/Выбранные через VPN/));
    expect(question()?.textContent).toContain(
      '3 приложения теперь будут работать через VPN. Остальные приложения — напрямую.',
    );
  });

  it.each([
    ['system', 'bypass', 1],
    ['bypass', 'system', 2],
  ])('switches from %s to %s at once: the selection keeps its meaning', async (from, to, size) => {
    const selection = ['/Applications/Google Chrome.app', '/Applications/Telegram.app'].slice(0, size);
    const storage = new MemoryStorage({ [ROUTING_MODE_KEY]: from, [SELECTION_KEY]: JSON.stringify(selection) });
    await openRouting(storage);
    await click(button(to === 'system' ? /Весь компьютер/ : /Выбранные напрямую/));
    expect(screen.queryByRole('group', { name: /теперь/ })).toBeNull();
    expect(storage.getItem(ROUTING_MODE_KEY)).toBe(to);
  });

  it('keeps chips of targets that no longer run', async () => {
    const storage = new MemoryStorage({
      [ROUTING_MODE_KEY]: 'selected',
      [SELECTION_KEY]: '["/Applications/Slack.app","process-path://codex"]',
    });
    await openRouting(storage);
    expect(chips()).toEqual(['Slack', 'Codex CLI']);
  });

  it('is locked while connected: modes, picker button and toggles do nothing', async () => {
    const storage = new MemoryStorage({ [ROUTING_MODE_KEY]: 'selected' });
    await openRouting(storage, (c) => c.on('vpnStatus', async () => CONNECTED));
    expect(screen.getByText('Правила можно изменить после отключения VPN.')).toBeTruthy();
    expect(button(/Весь компьютер/).hasAttribute('disabled')).toBe(true);
    expect(button('Выбрать приложения').hasAttribute('disabled')).toBe(true);
    // The picker may still be open from before the connection.
    await act(async () => lastRendered().page.store.update('routing', { pickerOpen: true }));
    await click(row('Telegram'));
    expect(row('Telegram').getAttribute('aria-checked')).toBe('false');
    expect(storage.getItem(SELECTION_KEY)).toBeNull();
  });
});

describe('application picker', () => {
  it('lists what runs with counts in words and searches by name', async () => {
    const storage = new MemoryStorage({ [ROUTING_MODE_KEY]: 'selected' });
    await openRouting(storage);
    await click(button('Выбрать приложения'));
    expect(document.activeElement).toBe(screen.getByLabelText('Поиск приложений'));
    expect(within(row('python3')).getByText('Процесс · 2 процесса')).toBeTruthy();
    expect(within(row('Google Chrome')).getByText('12 процессов')).toBeTruthy();
    expect(within(row('Google Chrome')).getByRole('img', { name: 'Google Chrome' })).toBeTruthy();
    await type(screen.getByLabelText('Поиск приложений') as HTMLInputElement, 'TELE');
    await settle();
    expect(within(picker()!).getAllByRole('switch')).toHaveLength(1);
    await type(screen.getByLabelText('Поиск приложений') as HTMLInputElement, 'zoom');
    await settle();
    expect(within(picker()!).getByText('Подходящих запущенных приложений нет.')).toBeTruthy();
  });

  it('offers the default entry with a message when the list cannot be read', async () => {
    const storage = new MemoryStorage({ [ROUTING_MODE_KEY]: 'selected' });
    const commands = await openRouting(storage);
    await click(button('Выбрать приложения'));
    commands.on('listRunningApps', () => Promise.reject('ps завершился с ошибкой'));
    await click(within(picker()!).getByRole('button', { name: 'Обновить список' }));
    expect(within(picker()!).getByRole('alert').textContent).toBe('Список доступен в нативном окне приложения');
    expect(
      within(picker()!)
        .getAllByRole('switch')
        .map((s) => s.textContent),
    ).toEqual([expect.stringContaining('Google Chrome')]);
  });

  it('closes by Escape and by the backdrop', async () => {
    const storage = new MemoryStorage({ [ROUTING_MODE_KEY]: 'selected' });
    await openRouting(storage);
    await click(button('Выбрать приложения'));
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(picker()).toBeNull();
    await click(button('Выбрать приложения'));
    await click(document.querySelector('.backdrop') as HTMLElement);
    expect(picker()).toBeNull();
  });
});
