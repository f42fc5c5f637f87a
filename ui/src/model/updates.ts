import type { UpdateView } from '../ipc';
import { NO_CONNECTION } from '../transport';
import type { ModelEnv } from './env';
import type { UpdateTask } from './state';

export const UPDATE_POLL_INTERVAL_MS = 1000;
export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const UPDATE_FAILED = 'Не удалось выполнить обновление. Попробуйте ещё раз.';
export const CANCEL_DOWNLOAD_FAILED = 'Не удалось отменить загрузку';
export const INSTALL_FAILED = 'Установка не завершена. Проверьте, что VPN отключён, и повторите.';

/** The updates panel: status polling, automatic checks, download and install. */
export class UpdatesModel {
  private m_statusOpen = false;
  private m_operationRunning = false;
  private m_installingFlag = false;
  private m_operationCounter = 0;
  private m_lastVersion = '';

  constructor(private readonly env: ModelEnv) {}

  /** Shows a view; a new version opens the pop-over once. */
  apply(view: UpdateView): void {
    // While this page installs, only "installing" views may be shown: anything
    // else would offer the install again while the application is replaced.
    if (this.m_installingFlag && view.phase !== 'installing') return;
    const opens = view.version !== null && view.version !== this.m_lastVersion;
    if (opens) this.m_lastVersion = view.version!;
    this.env.store.update('updates', opens ? { view, popoverOpen: true } : { view });
  }

  async poll(): Promise<void> {
    if (this.m_statusOpen) return;
    this.m_statusOpen = true;
    const counter = this.m_operationCounter;
    try {
      const view = await this.env.commands.updateStatus();
      // An answer asked for before or during a command would hide its result.
      if (counter === this.m_operationCounter) this.apply(view);
    } catch {
      // The next poll tries again.
    } finally {
      this.m_statusOpen = false;
    }
  }

  check(): Promise<void> {
    return this.run('checking', () => this.env.commands.checkUpdate());
  }

  download(): Promise<void> {
    return this.run('downloading', () => this.env.commands.downloadUpdate());
  }

  private async run(task: UpdateTask, command: () => Promise<UpdateView>): Promise<void> {
    if (this.m_operationRunning || this.m_installingFlag) return;
    const { store } = this.env;
    this.m_operationRunning = true;
    this.m_operationCounter++;
    store.update('updates', { task, error: '' });
    try {
      this.apply(await command());
    } catch {
      store.update('updates', { error: UPDATE_FAILED });
    } finally {
      this.m_operationCounter++;
      this.m_operationRunning = false;
      store.update('updates', { task: 'idle' });
    }
  }

  async cancelDownload(): Promise<void> {
    try {
      this.apply(await this.env.commands.cancelUpdate());
    } catch {
      this.env.store.update('updates', { error: CANCEL_DOWNLOAD_FAILED });
    }
  }

  async install(): Promise<void> {
    if (this.m_installingFlag) return;
    const { store, commands } = this.env;
    this.m_installingFlag = true;
    store.update('updates', (u) => ({ confirmOpen: false, error: '', view: { ...u.view, phase: 'installing' } }));
    try {
      // On success the application restarts: in the window this page goes
      // with it; a browser's page is answered, or loses the call with the old
      // process. Either way the new process serves the page where the old one
      // did, and the status poll shows its view once it answers.
      await commands.installUpdate();
      this.m_installingFlag = false;
    } catch (error) {
      this.m_installingFlag = false;
      if (error === NO_CONNECTION) return;
      try {
        this.apply(await commands.updateStatus());
      } catch {
        store.update('updates', (u) => ({ view: { ...u.view, phase: 'ready' } }));
      }
      store.update('updates', { error: INSTALL_FAILED });
    }
  }

  togglePopover(): void {
    this.env.store.update('updates', (u) => ({ popoverOpen: !u.popoverOpen }));
  }

  closePopover(): void {
    this.env.store.update('updates', { popoverOpen: false, confirmOpen: false });
  }

  setConfirm(confirmOpen: boolean): void {
    this.env.store.update('updates', { confirmOpen });
  }

  start(): () => void {
    const poll = () => void this.poll();
    poll();
    const timer = setInterval(poll, UPDATE_POLL_INTERVAL_MS);
    let periodic: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void this.check();
      periodic = setInterval(() => void this.check(), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_DELAY_MS);
    return () => {
      clearInterval(timer);
      clearTimeout(first);
      if (periodic) clearInterval(periodic);
    };
  }
}
