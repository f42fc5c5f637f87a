import type { RoutingMode } from '../ipc';
import { DEFAULT_APPS, invertsSelection, saveRoutingMode, saveSelection, toggled } from '../rules/routing';
import { connectionBusy, locked } from './derived';
import type { ModelEnv } from './env';

export const APPS_UNAVAILABLE = 'Список доступен в нативном окне приложения';

/** The routing choice, its memory across runs, and the application picker. */
export class RoutingModel {
  constructor(private readonly env: ModelEnv) {}

  /**
   * A click on a mode. Between the two per-application modes the same
   * selection changes its meaning, so that switch waits for the user to
   * confirm it; every other one happens at once.
   */
  chooseMode(mode: RoutingMode): void {
    const s = this.env.store.state;
    if (locked(s)) return;
    const { mode: current, selection } = s.routing;
    if (invertsSelection(current, mode, selection.length)) this.env.store.update('routing', { pendingMode: mode });
    else this.setMode(mode);
  }

  confirmMode(): void {
    const { pendingMode } = this.env.store.state.routing;
    if (pendingMode) this.setMode(pendingMode);
  }

  cancelMode(): void {
    this.env.store.update('routing', { pendingMode: null });
  }

  setMode(mode: RoutingMode): void {
    const { store, storage } = this.env;
    if (locked(store.state)) return;
    store.update('routing', { pendingMode: null });
    if (store.state.routing.mode === mode) return;
    store.update('routing', { mode });
    saveRoutingMode(storage, mode);
  }

  toggle(target: string): void {
    const { store, storage } = this.env;
    const s = store.state;
    if (s.connection.status.connected || connectionBusy(s)) return;
    const selection = toggled(s.routing.selection, target);
    store.update('routing', { selection });
    saveSelection(storage, selection);
  }

  async loadApps(): Promise<void> {
    const { store, commands } = this.env;
    store.update('routing', { task: 'listingApps', appsError: '' });
    try {
      const runningApps = await commands.listRunningApps();
      store.update('routing', { runningApps });
    } catch {
      store.update('routing', { runningApps: DEFAULT_APPS, appsError: APPS_UNAVAILABLE });
    } finally {
      store.update('routing', { task: 'idle' });
    }
  }

  openPicker(): void {
    if (locked(this.env.store.state)) return;
    this.env.store.patch({ routing: { pickerOpen: true }, updates: { popoverOpen: false } });
  }

  closePicker(): void {
    this.env.store.update('routing', { pickerOpen: false });
  }

  setSearch(appSearch: string): void {
    this.env.store.update('routing', { appSearch });
  }
}
