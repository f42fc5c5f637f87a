// @vitest-environment happy-dom
import { screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { UpdateView } from '../../ipc';
import { NO_CONNECTION } from '../../transport';
import { FakeCommands, view } from '../../test/fakeCommands';
import { button, click, renderPage, settle, useFakeClock } from '../../test/renderPage';

useFakeClock();

const AVAILABLE = view({ phase: 'available', version: '0.3.0', notes: 'Быстрее подключение.\nНовые серверы.' });
const popover = () => screen.queryByRole('dialog', { name: 'Обновления приложения' });
const inPopover = () => within(popover()!);
const workspace = () => document.querySelector('.workspace')!;

/** The logic's own update state: commands change it, update_status reports it. */
function statefulUpdates(commands: FakeCommands, initial: UpdateView) {
  const state = { current: initial };
  commands.on('updateStatus', async () => state.current);
  return state;
}

describe('updates panel', () => {
  it('checks by itself after five seconds and opens the pop-over once per new version', async () => {
    const commands = new FakeCommands();
    const logic = statefulUpdates(commands, view({ phase: 'idle' }));
    commands.on('checkUpdate', async () => (logic.current = AVAILABLE));
    await renderPage(commands);
    await settle(4900);
    expect(commands.count('checkUpdate')).toBe(0);
    await settle(100);
    expect(commands.count('checkUpdate')).toBe(1);
    expect(popover()).toBeTruthy();
    expect(inPopover().getByRole('heading').textContent).toBe('Tovalk VPN 0.3.0');
    expect(popover()!.querySelector('.release-notes')!.textContent).toBe('Быстрее подключение.\nНовые серверы.');
    expect(button(/Доступна версия 0\.3\.0/)).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Есть обновление' })).toBeTruthy();

    await click(inPopover().getByRole('button', { name: 'Позже' }));
    await settle(5000);
    expect(popover()).toBeNull();

    logic.current = { ...AVAILABLE, version: '0.3.1' };
    await settle(1000);
    expect(popover()).toBeTruthy();

    // Six hours of one-second polls: moved on without waiting between them,
    // which is fine because each poller keeps at most one request open.
    vi.advanceTimersByTime(6 * 60 * 60 * 1000 - 2000);
    await settle(1000);
    expect(commands.count('checkUpdate')).toBe(2);
  });

  it('a failed check shows the panel message, not the command message', async () => {
    const commands = new FakeCommands().on('checkUpdate', () => Promise.reject('Обновление уже выполняется'));
    statefulUpdates(commands, view({ phase: 'current' }));
    await renderPage(commands);
    await click(button('Обновления приложения'));
    expect(inPopover().getByText('У вас актуальная версия.')).toBeTruthy();
    await click(inPopover().getByRole('button', { name: 'Проверить обновления' }));
    expect(inPopover().getByRole('alert').textContent).toBe('Не удалось выполнить обновление. Попробуйте ещё раз.');
  });

  it('without a channel says updates are unavailable and cannot check', async () => {
    const commands = new FakeCommands();
    statefulUpdates(commands, view({ enabled: false, phase: 'disabled' }));
    await renderPage(commands);
    await click(button('Обновления приложения'));
    expect(inPopover().getByText('Обновления пока недоступны. Работа VPN не ограничена.')).toBeTruthy();
    expect(inPopover().getByRole('button', { name: 'Проверить обновления' }).hasAttribute('disabled')).toBe(true);
  });

  it('goes available → downloading → ready → installing, and a failed install returns to ready', async () => {
    const commands = new FakeCommands();
    const logic = statefulUpdates(commands, AVAILABLE);
    await renderPage(commands);
    expect(popover()).toBeTruthy();

    const download = commands.hold('downloadUpdate');
    const staleStatus = commands.hold('updateStatus');
    await settle(1000); // a status ask is now open
    await click(inPopover().getByRole('button', { name: 'Обновить приложение' }));
    expect(inPopover().getByRole('button', { name: 'Обновить приложение' }).hasAttribute('disabled')).toBe(true);
    staleStatus.resolve(AVAILABLE); // asked before the download: must be dropped
    await settle();

    expect(inPopover().queryByText(/Загружаем/)).toBeNull();

    // Progress asked and answered while the download runs is shown.
    logic.current = view({ ...AVAILABLE, phase: 'downloading', received: 10485760, total: 52428800 });
    await settle(1000);
    expect(inPopover().getByText('Загружаем: 10,0 МБ из 50,0 МБ')).toBeTruthy();

    // A progress answer that arrives after the download ended must not hide its result.
    const lateStatus = commands.hold('updateStatus');
    await settle(1000);
    logic.current = view({ ...AVAILABLE, phase: 'ready' });
    download.resolve(logic.current);
    await settle();
    lateStatus.resolve(view({ ...AVAILABLE, phase: 'downloading', received: 20971520, total: 52428800 }));
    await settle();
    expect(inPopover().getByText('Пакет скачан, подпись проверена. Настройки и подписка сохранятся.')).toBeTruthy();
    expect(inPopover().queryByRole('button', { name: 'Проверить обновления' })).toBeNull();

    await click(inPopover().getByRole('button', { name: 'Установить обновление' }));
    expect(inPopover().getByText('VPN будет отключён, а Tovalk VPN перезапустится. Продолжить?')).toBeTruthy();
    const install = commands.hold('installUpdate');
    await click(inPopover().getByRole('button', { name: 'Установить и перезапустить' }));
    expect(inPopover().getByText('Завершаем VPN и устанавливаем обновление…')).toBeTruthy();
    expect(inPopover().queryAllByRole('button')).toHaveLength(0);
    expect(workspace().hasAttribute('inert')).toBe(true);

    await settle(3000); // the logic still says "ready": ignored while installing
    expect(inPopover().getByText('Завершаем VPN и устанавливаем обновление…')).toBeTruthy();

    install.reject('Не удалось отключить VPN перед установкой');
    await settle();
    expect(inPopover().getByText('Пакет скачан, подпись проверена. Настройки и подписка сохранятся.')).toBeTruthy();
    expect(inPopover().getByRole('button', { name: 'Установить обновление' })).toBeTruthy();
    expect(inPopover().getByRole('alert').textContent).toBe(
      'Установка не завершена. Проверьте, что VPN отключён, и повторите.',
    );
    expect(workspace().hasAttribute('inert')).toBe(false);
  });

  it('a failed install shows the view error when the logic reports one, and "ready" when even the status fails', async () => {
    const commands = new FakeCommands();
    const logic = statefulUpdates(commands, view({ phase: 'ready', version: '0.3.0' }));
    commands.on('installUpdate', () => Promise.reject('сбой'));
    await renderPage(commands);
    await click(inPopover().getByRole('button', { name: 'Установить обновление' }));
    logic.current = view({ phase: 'ready', version: '0.3.0', error: 'Подпись пакета не совпадает' });
    await click(inPopover().getByRole('button', { name: 'Установить и перезапустить' }));
    expect(inPopover().getByRole('alert').textContent).toBe('Подпись пакета не совпадает');

    commands.on('updateStatus', () => Promise.reject('нет ответа'));
    await click(inPopover().getByRole('button', { name: 'Установить обновление' }));
    await click(inPopover().getByRole('button', { name: 'Установить и перезапустить' }));
    expect(inPopover().getByRole('button', { name: 'Установить обновление' })).toBeTruthy();
  });

  it('an install whose call goes down with the old process waits for the restarted one, with no failure shown', async () => {
    const commands = new FakeCommands();
    const logic = statefulUpdates(commands, view({ phase: 'ready', version: '0.3.0' }));
    commands.on('installUpdate', () => Promise.reject(NO_CONNECTION));
    await renderPage(commands);
    await click(inPopover().getByRole('button', { name: 'Установить обновление' }));
    commands.on('updateStatus', () => Promise.reject(NO_CONNECTION)); // the application is restarting
    await click(inPopover().getByRole('button', { name: 'Установить и перезапустить' }));
    await settle(2000);
    expect(inPopover().getByText('Завершаем VPN и устанавливаем обновление…')).toBeTruthy();
    expect(inPopover().queryByRole('alert')).toBeNull();

    logic.current = view({ phase: 'idle' }); // the new process answers
    commands.on('updateStatus', async () => logic.current);
    await settle(1000);
    expect(inPopover().queryByText('Завершаем VPN и устанавливаем обновление…')).toBeNull();
    expect(inPopover().getByRole('button', { name: 'Проверить обновления' })).toBeTruthy();
    expect(inPopover().queryByRole('alert')).toBeNull();
    expect(workspace().hasAttribute('inert')).toBe(false);
  });

  it('shows the download progress with and without a known size', async () => {
    const commands = new FakeCommands();
    const logic = statefulUpdates(
      commands,
      view({ phase: 'downloading', version: '0.3.0', received: 10485760, total: 52428800 }),
    );
    await renderPage(commands);
    expect(inPopover().getByText('Загружаем: 10,0 МБ из 50,0 МБ')).toBeTruthy();
    const bar = inPopover().getByRole('progressbar', { name: 'Загрузка обновления' }) as HTMLProgressElement;
    expect(bar.getAttribute('value')).toBe('10485760');
    expect(bar.getAttribute('max')).toBe('52428800');
    expect(inPopover().getByRole('button', { name: 'Отменить загрузку' })).toBeTruthy();
    expect(inPopover().queryByRole('button', { name: 'Проверить обновления' })).toBeNull();

    logic.current = view({ phase: 'downloading', version: '0.3.0', received: 10485760, total: null });
    await settle(1000);
    expect(inPopover().getByText('Загружаем: 10,0 МБ')).toBeTruthy();
    expect(inPopover().getByRole('progressbar').hasAttribute('value')).toBe(false);

    commands.on('cancelUpdate', () => Promise.reject('сбой'));
    await click(inPopover().getByRole('button', { name: 'Отменить загрузку' }));
    expect(inPopover().getByRole('alert').textContent).toBe('Не удалось отменить загрузку');
  });
});
