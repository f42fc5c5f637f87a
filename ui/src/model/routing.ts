import type { RoutingMode } from '../ipc';
import { DEFAULT_APPS, invertsSelection, saveRoutingMode, saveSelection, toggled } from '../rules/routing';
import { locked } from './derived';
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
    if (invertsSelection(s.routingMode, mode, s.selection.length)) this.env.store.set({ pendingMode: mode });
    else this.setMode(mode);
  }

  confirmMode(): void {
    const { pendingMode } = this.env.store.state;
    if (pendingMode) this.setMode(pendingMode);
  }

  cancelMode(): void {
    this.env.store.set({ pendingMode: null });
  }

  setMode(mode: RoutingMode): void {
    const { store, storage } = this.env;
    if (locked(store.state)) return;
    store.set({ pendingMode: null });
    if (store.state.routingMode === mode) return;
    store.set({ routingMode: mode });
    saveRoutingMode(storage, mode);
  }

  toggle(target: string): void {
    const { store, storage } = this.env;
    const s = store.state;
    if (s.status.connected || s.connecting) return;
    const selection = toggled(s.selection, target);
    store.set({ selection });
    saveSelection(storage, selection);
  }

  async loadApps(): Promise<void> {
    const { store, commands } = this.env;
    store.set({ appsLoading: true, appsError: '' });
    try {
      const runningApps = await commands.listRunningApps();
      store.set({ runningApps });
    } catch {
      store.set({ runningApps: DEFAULT_APPS, appsError: APPS_UNAVAILABLE });
    } finally {
      store.set({ appsLoading: false });
    }
  }

  openPicker(): void {
    if (locked(this.env.store.state)) return;
    this.env.store.set((s) => ({ pickerOpen: true, updates: { ...s.updates, popoverOpen: false } }));
  }

  closePicker(): void {
    this.env.store.set({ pickerOpen: false });
  }

  setSearch(appSearch: string): void {
    this.env.store.set({ appSearch });
  }
}
