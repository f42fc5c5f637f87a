// @vitest-environment happy-dom
import { act, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CONNECTED, FakeCommands, view } from '../../test/fakeCommands';
import { button, click, renderPage, settle, useFakeClock, withServers } from '../../test/renderPage';

useFakeClock();

async function press(key: string, options: KeyboardEventInit = {}) {
  const target = document.activeElement ?? document.body;
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options }));
  });
  await settle();
}

const focused = () => document.activeElement as HTMLElement;
const isInert = (selector: string) => {
  const element = document.querySelector<HTMLElement>(selector)!;
  return element.inert === true || element.hasAttribute('inert');
};

describe('modal dialogs', () => {
  it('the subscription dialog keeps Tab inside, makes the rest inert and gives focus back on close', async () => {
    await withServers();
    await click(button('Подписка'));
    const opener = button('Заменить подписку');
    opener.focus();
    await click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Добавить Tovalk VPN' });
    const field = dialog.querySelector('input')!;
    expect(focused()).toBe(field);
    expect(isInert('.sidebar')).toBe(true);
    expect(isInert('.workspace')).toBe(true);

    // The controls that can take focus: close (the submit button is disabled while the field is empty).
    const close = within(dialog).getByRole('button', { name: 'Закрыть' });
    await press('Tab', { shiftKey: true });
    await press('Tab', { shiftKey: true });
    expect(dialog.contains(focused())).toBe(true);
    field.focus();
    await press('Tab');
    expect(focused()).toBe(close);
    close.focus();
    await press('Tab', { shiftKey: true });
    expect(focused()).toBe(field);

    await press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe(button('Заменить подписку'));
    expect(isInert('.sidebar')).toBe(false);
    expect(isInert('.workspace')).toBe(false);
  });

  it('the application picker wraps focus from its last control to its first and back', async () => {
    await renderPage();
    await click(button('Маршрутизация'));
    await click(button(/Выбранные через VPN/));
    const opener = button('Выбрать приложения');
    opener.focus();
    await click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Приложения и процессы' });
    const search = within(dialog).getByRole('searchbox');
    const done = within(dialog).getByRole('button', { name: 'Готово' });
    expect(focused()).toBe(search);
    done.focus();
    await press('Tab');
    expect(focused()).toBe(within(dialog).getByRole('button', { name: 'Закрыть' }));
    await press('Tab', { shiftKey: true });
    expect(focused()).toBe(done);
    await click(done);
    expect(focused()).toBe(button('Выбрать приложения'));
  });

  it('takes focus in the redraw that shows the picker, so a key pressed at once neither escapes it nor becomes its opener', async () => {
    await renderPage();
    await click(button('Маршрутизация'));
    await click(button(/Выбранные через VPN/));
    const opener = button('Выбрать приложения');
    opener.focus();
    // Clicked outside act(): the redraw comes as in a browser, and effects
    // that wait for the next frame have not run when the next key arrives.
    opener.click();
    for (let i = 0; i < 5; i++) await Promise.resolve();
    const dialog = screen.getByRole('dialog', { name: 'Приложения и процессы' });
    expect(focused()).toBe(within(dialog).getByRole('searchbox'));
    // A fast Tab lands on the dialog's first control before the frame is drawn.
    within(dialog).getByRole('button', { name: 'Закрыть' }).focus();
    await settle();
    await press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe(button('Выбрать приложения'));
  });
});

describe('protocol tabs', () => {
  it('follow the tabs pattern: one tab in the Tab order, arrows, Home and End choose and focus', async () => {
    await withServers();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Все', 'Reality', 'XHTTP', 'Hysteria2']);
    const panel = screen.getByRole('tabpanel');
    const selected = () => screen.getByRole('tab', { selected: true });
    const check = (name: string) => {
      expect(selected().textContent).toBe(name);
      expect(focused()).toBe(selected());
      expect(tabs.map((t) => t.tabIndex)).toEqual(tabs.map((t) => (t === selected() ? 0 : -1)));
      expect(panel.getAttribute('aria-labelledby')).toBe(selected().id);
      for (const tab of tabs) expect(tab.getAttribute('aria-controls')).toBe(panel.id);
    };

    tabs[0]!.focus();
    for (const [key, name] of [
      ['ArrowRight', 'Reality'],
      ['ArrowRight', 'XHTTP'],
      ['End', 'Hysteria2'],
      ['ArrowRight', 'Все'],
      ['ArrowLeft', 'Hysteria2'],
      ['Home', 'Все'],
      ['ArrowLeft', 'Hysteria2'],
    ] as const) {
      await press(key);
      check(name);
    }
    // The filter really applies: only the Hysteria2 server is left in the panel.
    expect(
      within(panel)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual([expect.stringContaining('Германия')]);
    await press('a');
    check('Hysteria2');
  });
});

describe('locked switches', () => {
  it('the picker switches are disabled while connected, and enabled again after', async () => {
    const { page } = await withServers((c) =>
      c.on('listRunningApps', async () => [{ name: 'Telegram', path: '/Applications/Telegram.app', processCount: 1 }]),
    );
    await click(button('Маршрутизация'));
    await click(button(/Выбранные через VPN/));
    await click(button('Выбрать приложения'));
    const switches = () => screen.getAllByRole('switch');
    expect(switches().every((s) => !s.hasAttribute('disabled'))).toBe(true);
    await act(async () => page.store.update('connection', { status: CONNECTED }));
    expect(switches().length).toBeGreaterThan(0);
    expect(switches().every((s) => s.hasAttribute('disabled'))).toBe(true);
    await act(async () => page.store.update('connection', { status: { connected: false, message: 'Не подключено' } }));
    expect(switches().every((s) => !s.hasAttribute('disabled'))).toBe(true);
  });
});

describe('updates pop-over', () => {
  const popover = () => screen.queryByRole('dialog', { name: 'Обновления приложения' });

  it('closes with Escape and gives focus back to its entry', async () => {
    await renderPage();
    const entry = button('Обновления приложения');
    entry.focus();
    await click(entry);
    within(popover()!).getByRole('button', { name: 'Позже' }).focus();
    await press('Escape');
    expect(popover()).toBeNull();
    expect(focused()).toBe(button('Обновления приложения'));
  });

  it('never shows above a modal dialog, even when a new version opens it', async () => {
    const commands = new FakeCommands();
    let current = view({ phase: 'idle' });
    commands.on('updateStatus', async () => current);
    await renderPage(commands);
    await click(button('Обновления приложения'));
    expect(popover()).not.toBeNull();
    // A click outside only closes the pop-over; the next one opens the dialog.
    await click(button('У меня уже есть подписка'));
    expect(screen.queryByRole('dialog', { name: 'Добавить Tovalk VPN' })).toBeNull();
    await click(button('У меня уже есть подписка'));
    expect(screen.getByRole('dialog', { name: 'Добавить Tovalk VPN' })).toBeTruthy();
    expect(popover()).toBeNull();

    current = view({ phase: 'available', version: '0.3.0' });
    await settle(1000);
    expect(popover()).toBeNull();
    // Escape closes the dialog, not a pop-over hidden behind it; the pop-over then shows.
    await press('Escape');
    expect(screen.queryByRole('dialog', { name: 'Добавить Tovalk VPN' })).toBeNull();
    expect(popover()).not.toBeNull();
  });
});
