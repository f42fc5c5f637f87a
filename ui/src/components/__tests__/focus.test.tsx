// @vitest-environment happy-dom
// Where the keyboard focus goes after the page itself disabled or removed the
// focused control. Browsers move the focus of a control that becomes disabled
// to the document; happy-dom does not, so the tests below do it as browsers do.
import { act, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CONNECTED, FakeCommands, TWO_SERVERS, view } from '../../test/fakeCommands';
import { button, click, renderPage, settle, type, useFakeClock, withServers } from '../../test/renderPage';

useFakeClock();

let fixup: MutationObserver;
beforeEach(() => {
  fixup = new MutationObserver(() => {
    const active = document.activeElement as HTMLButtonElement | null;
    if (!active || active === document.body || !(active.disabled || !active.isConnected)) return;
    // happy-dom's blur() keeps the focus of a disabled control.
    const disabled = active.disabled;
    active.disabled = false;
    active.blur();
    active.disabled = disabled;
  });
  fixup.observe(document, { attributes: true, attributeFilter: ['disabled'], childList: true, subtree: true });
});
afterEach(() => fixup.disconnect());

const focused = () => document.activeElement as HTMLElement;
const OFFER = { id: '4f1c2a9e-8b7d-4c3e-9a1b-2c3d4e5f6a7b', host: 'sub.example.com' };

async function pressEnterOnFocused() {
  await act(async () => {
    focused().click();
  });
  await settle();
}

describe('keyboard focus after an action', () => {
  it('stays on the connect button through a connect and a disconnect, so Enter twice disconnects', async () => {
    const { commands } = await withServers();
    button('Подключить').focus();
    const start = commands.hold('startVpn');
    await pressEnterOnFocused();
    expect(focused()).toBe(button('Подождите…'));
    start.resolve(CONNECTED);
    await settle();
    expect(focused()).toBe(button('Отключить'));
    await pressEnterOnFocused();
    expect(commands.count('stopVpn')).toBe(1);
    expect(focused()).toBe(button('Подключить'));
  });

  it('comes back to the server row once its selection has been stored', async () => {
    const { commands } = await withServers((c) =>
      c.on('selectServer', async (id) => ({ ...TWO_SERVERS, selectedServerId: id })),
    );
    const row = () => screen.getByRole('button', { name: /Германия/, pressed: false });
    row().focus();
    const answer = commands.hold('selectServer');
    await pressEnterOnFocused();
    answer.resolve({ ...TWO_SERVERS, selectedServerId: 'server-2' });
    await settle();
    expect(focused()).toBe(screen.getByRole('button', { name: /Германия/, pressed: true }));
  });

  it('returns to the link field after a failed import, and moves to the connect button after one that replaced the opener', async () => {
    const commands = new FakeCommands().on('importSubscription', () => Promise.reject('Не удалось загрузить подписку'));
    await renderPage(commands);
    const opener = button('У меня уже есть подписка');
    opener.focus();
    await click(opener);
    const field = screen.getByLabelText('Ссылка подписки') as HTMLInputElement;
    await type(field, 'https://example.test/sub');
    field.focus();
    await act(async () => {
      field.form!.requestSubmit();
    });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Не удалось загрузить подписку');
    expect(focused()).toBe(field);

    commands.on('importSubscription', async () => TWO_SERVERS);
    await act(async () => {
      field.form!.requestSubmit();
    });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe(button('Подключить'));
  });

  it.each([
    ['accepting', 'Заменить подписку'],
    ['dismissing', 'Отмена'],
  ])('stays at the top of the workspace after %s an offer, where its panel was', async (_case, name) => {
    let offer: typeof OFFER | null = OFFER;
    const commands = new FakeCommands()
      .on('getSubscription', async () => TWO_SERVERS)
      .on('pendingImport', async () => offer)
      .on('dismissImport', async () => {
        offer = null;
        return null;
      });
    await renderPage(commands);
    const answer = screen.getByRole('region', { name: /подписк/ });
    const control = [...answer.querySelectorAll('button')].find((b) => b.textContent === name)!;
    control.focus();
    await pressEnterOnFocused();
    expect(screen.queryByRole('region', { name: /подписк/ })).toBeNull();
    expect(focused()).toBe(screen.getByRole('heading', { level: 1 }));
  });

  it('moves to the import offer when it appears', async () => {
    let offer: typeof OFFER | null = null;
    const commands = new FakeCommands()
      .on('getSubscription', async () => TWO_SERVERS)
      .on('pendingImport', async () => offer);
    await renderPage(commands);
    screen.getByRole('searchbox', { name: 'Поиск серверов' }).focus();
    offer = OFFER;
    await act(async () => commands.emitImportOffered());
    await settle();
    expect(focused()).toBe(screen.getByRole('heading', { name: 'Заменить текущую подписку?' }));
  });

  it('stays on "Выбрать самый быстрый" once it has chosen, where its note says why it is done', async () => {
    const reachable = (serverId: string, latencyMs: number) => ({
      serverId,
      state: 'reachable' as const,
      latencyMs,
      checkedAt: Date.now(),
    });
    const { commands } = await withServers((c) =>
      c
        .on('checkNodes', async () => ({
          running: false,
          results: [reachable('server-1', 120), reachable('server-2', 45)],
        }))
        .on('selectServer', async (id) => ({ ...TWO_SERVERS, selectedServerId: id })),
    );
    await click(button('Проверить все'));
    const fastest = button('Выбрать самый быстрый');
    fastest.focus();
    const answer = commands.hold('selectServer');
    await pressEnterOnFocused();
    answer.resolve({ ...TWO_SERVERS, selectedServerId: 'server-2' });
    await settle();
    expect(commands.argsOf('selectServer')).toEqual([['server-2']]);
    expect(focused()).toBe(button('Выбрать самый быстрый'));
    expect(document.getElementById(focused().getAttribute('aria-describedby')!)!.textContent).toBe(
      'Самый быстрый сервер уже выбран.',
    );
  });

  it('moves from "Проверить снова" to the button that stops the run it started', async () => {
    const stale = { serverId: 'server-1', state: 'reachable' as const, latencyMs: 80, checkedAt: Date.now() - 400_000 };
    const { commands } = await withServers((c) =>
      c.on('checkNodes', async () => ({ running: false, results: [stale] })),
    );
    await click(button('Проверить все'));
    const again = button('Проверить снова');
    again.focus();
    commands.hold('checkNodes');
    await pressEnterOnFocused();
    expect(screen.queryByRole('button', { name: 'Проверить снова' })).toBeNull();
    expect(focused()).toBe(button('Остановить проверку'));
  });

  it('stays in the updates pop-over after "Обновить приложение" and after "Отмена" of the install question', async () => {
    const available = view({ phase: 'available', version: '0.3.0' });
    let current = available;
    const commands = new FakeCommands()
      .on('updateStatus', async () => current)
      .on('downloadUpdate', async () => (current = view({ phase: 'ready', version: '0.3.0' })));
    await renderPage(commands);
    const popover = () => within(screen.getByRole('dialog', { name: 'Обновления приложения' }));
    popover().getByRole('button', { name: 'Обновить приложение' }).focus();
    await pressEnterOnFocused();
    await settle();
    expect(focused()).toBe(popover().getByRole('button', { name: 'Установить обновление' }));

    await pressEnterOnFocused();
    expect(focused()).toBe(popover().getByRole('button', { name: 'Установить и перезапустить' }));
    popover().getByRole('button', { name: 'Отмена' }).focus();
    await pressEnterOnFocused();
    expect(focused()).toBe(popover().getByRole('button', { name: 'Установить обновление' }));
  });
});
