// @vitest-environment happy-dom
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { Preferences, StatusIconView } from '../../ipc';
import { PREFERENCES_TEXTS } from '../../model/preferences';
import { ROUTING_MODE_KEY, SELECTION_KEY } from '../../rules/routing';
import { CONNECTED, DISCONNECTED, FakeCommands, MemoryStorage, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, renderPage, settle, useFakeClock, withServers } from '../../test/renderPage';

useFakeClock();

const UNSTABLE = { connected: true, message: 'Связь нестабильна — VPN остаётся включён' };

function shown(commands: FakeCommands): StatusIconView[] {
  return commands.argsOf('setStatusIcon').map(([view]) => view as StatusIconView);
}

describe('the status icon', () => {
  it('follows the page through not connected, connecting, connected, unstable and not connected', async () => {
    let status = DISCONNECTED;
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => status));
    const start = commands.hold('startVpn');
    await click(button('Подключить'));
    start.resolve(CONNECTED);
    await settle();
    status = UNSTABLE;
    await settle(3000);
    await click(button('Отключить'));
    await settle();

    const states = shown(commands).map((v) => v.state);
    // Consecutive repeats collapse: the icon hears of changes only.
    expect(states.filter((s, i) => s !== states[i - 1])).toEqual([
      'unknown',
      'disconnected',
      'connecting',
      'connected',
      'degraded',
      'connecting',
      'disconnected',
    ]);
    expect(shown(commands).find((v) => v.state === 'degraded')).toEqual({
      state: 'degraded',
      statusLine: 'Связь нестабильна · Нидерланды',
      action: 'disconnect',
      actionLabel: 'Отключить',
    });
    const views = shown(commands);
    expect(views.every((v, i) => i === 0 || JSON.stringify(v) !== JSON.stringify(views[i - 1]))).toBe(true);
  });

  it("connects and disconnects from its menu with the page's routing choice, as the button would", async () => {
    const storage = new MemoryStorage({
      [ROUTING_MODE_KEY]: 'selected',
      [SELECTION_KEY]: JSON.stringify(['/Applications/Telegram.app']),
    });
    const commands = new FakeCommands().on('getSubscription', async () => TWO_SERVERS);
    await renderPage(commands, storage);

    commands.emitStatusIconAction('connect');
    await settle();
    expect(commands.argsOf('startVpn')).toEqual([['selected', ['/Applications/Telegram.app']]]);
    expect(button('Отключить')).toBeTruthy();

    // A stale "Подключить" from a menu opened before the connection came up
    // never turns it off.
    commands.emitStatusIconAction('connect');
    await settle();
    expect(commands.count('stopVpn')).toBe(0);
    expect(commands.count('startVpn')).toBe(1);

    commands.emitStatusIconAction('disconnect');
    await settle();
    expect(commands.count('stopVpn')).toBe(1);
    expect(button('Подключить')).toBeTruthy();
  });

  it('sends one view at a time, so a late answer never leaves an older view on the icon', async () => {
    const commands = new FakeCommands().on('getSubscription', async () => TWO_SERVERS);
    const first = commands.hold('setStatusIcon');
    await renderPage(commands);
    await settle();
    // The page moved on while its first view was on its way: nothing overtook it.
    expect(commands.count('setStatusIcon')).toBe(1);
    expect(shown(commands)[0]).toMatchObject({ state: 'unknown' });
    first.resolve(null);
    await settle();
    expect(commands.count('setStatusIcon')).toBe(2);
    expect(shown(commands).at(-1)).toMatchObject({ state: 'disconnected', action: 'connect' });
  });

  it("does nothing from its menu where the page's button is disabled", async () => {
    const commands = new FakeCommands();
    await renderPage(commands);
    expect(shown(commands).at(-1)).toMatchObject({ action: 'none', actionLabel: 'Сначала добавьте подписку' });
    commands.emitStatusIconAction('connect');
    await settle();
    expect(commands.count('startVpn')).toBe(0);
  });
});

describe('"Настройки"', () => {
  async function openDiagnostics(commands: FakeCommands) {
    await renderPage(commands);
    await click(button('Диагностика'));
    await settle();
  }
  const toggle = (name: string) => screen.getByRole('switch', { name }) as HTMLInputElement;

  it('shows the three choices, all off, and stores each one at once', async () => {
    const commands = new FakeCommands();
    await openDiagnostics(commands);
    expect(screen.getByRole('heading', { name: PREFERENCES_TEXTS.heading })).toBeTruthy();
    for (const name of [PREFERENCES_TEXTS.keepInTray, PREFERENCES_TEXTS.startAtLogin, PREFERENCES_TEXTS.connectAtStart])
      expect(toggle(name).checked).toBe(false);

    await click(toggle(PREFERENCES_TEXTS.startAtLogin));
    await click(toggle(PREFERENCES_TEXTS.keepInTray));
    expect(commands.argsOf('setPreferences')).toEqual([
      [{ keepInTray: false, startAtLogin: true, connectAtStart: false }],
      [{ keepInTray: true, startAtLogin: true, connectAtStart: false }],
    ]);
    expect(toggle(PREFERENCES_TEXTS.keepInTray).checked).toBe(true);
    expect(toggle(PREFERENCES_TEXTS.startAtLogin).checked).toBe(true);
  });

  it('keeps the choice as it was and says why when it cannot be stored', async () => {
    const commands = new FakeCommands().on('setPreferences', () =>
      Promise.reject('Не удалось включить запуск при входе в систему: Permission denied'),
    );
    await openDiagnostics(commands);
    await click(toggle(PREFERENCES_TEXTS.startAtLogin));
    expect(toggle(PREFERENCES_TEXTS.startAtLogin).checked).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe(
      'Не удалось включить запуск при входе в систему: Permission denied',
    );
  });
});

describe('"Подключаться при запуске"', () => {
  const ON: Preferences = { keepInTray: false, startAtLogin: false, connectAtStart: true };

  it('connects once the start-up has settled, with the selected server', async () => {
    const { commands } = await withServers((c) =>
      c.on('getPreferences', async () => ON).on('claimStartConnection', async () => true),
    );
    expect(commands.count('startVpn')).toBe(1);
    // After the start-up refresh, never before it.
    const order = commands.calls.map((c) => c.name);
    expect(order.indexOf('refreshSubscription')).toBeLessThan(order.indexOf('startVpn'));
    expect(button('Отключить')).toBeTruthy();
  });

  it.each([
    ['the application says the try was used', (c: FakeCommands) => c.on('claimStartConnection', async () => false)],
    [
      'the VPN is already on',
      (c: FakeCommands) => c.on('claimStartConnection', async () => true).on('vpnStatus', async () => CONNECTED),
    ],
  ])('does not connect when %s', async (_case, setup) => {
    const { commands } = await withServers(setup);
    await settle(10_000);
    expect(commands.count('startVpn')).toBe(0);
    expect(commands.count('stopVpn')).toBe(0);
  });

  it('does not connect without a server', async () => {
    const commands = new FakeCommands().on('claimStartConnection', async () => true);
    await renderPage(commands);
    await settle(10_000);
    expect(commands.count('startVpn')).toBe(0);
  });

  it('tries once: a failed connection is not tried again', async () => {
    const { commands } = await withServers((c) =>
      c.on('claimStartConnection', async () => true).on('startVpn', () => Promise.reject('Контроллер не запустился')),
    );
    await settle(30_000);
    expect(commands.count('startVpn')).toBe(1);
    expect(screen.getByText('Контроллер не запустился')).toBeTruthy();
  });
});
