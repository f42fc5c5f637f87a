import { messageOf, type Preferences } from '../ipc';
import { connectBlocked } from '../rules/connection';
import type { ConnectionModel } from './connection';
import { connectInputs, subscriptionBusy } from './derived';
import type { ModelEnv } from './env';
import { Store } from './store';

export const PREFERENCES_TEXTS = {
  heading: 'Настройки',
  keepInTray: 'Оставаться в трее после закрытия окна',
  startAtLogin: 'Запускать при входе в систему',
  connectAtStart: 'Подключаться при запуске',
  loading: 'Загружаем настройки…',
} as const;

export type PreferenceKey = keyof Preferences;

export interface PreferencesState {
  /** null until the application has answered. */
  preferences: Preferences | null;
  /** A change is being stored; the switches wait for it. */
  saving: boolean;
  error: string;
}

/** The three desktop choices, kept by the application and applied at once. */
export class PreferencesModel {
  readonly store = new Store<PreferencesState>({ preferences: null, saving: false, error: '' });

  constructor(
    private readonly env: ModelEnv,
    private readonly connection: ConnectionModel,
  ) {}

  async load(): Promise<void> {
    try {
      this.store.set({ preferences: await this.env.commands.getPreferences(), error: '' });
    } catch (error) {
      this.store.set({ error: messageOf(error) });
    }
  }

  async toggle(key: PreferenceKey): Promise<void> {
    const { preferences, saving } = this.store.state;
    if (!preferences || saving) return;
    this.store.set({ saving: true, error: '' });
    try {
      const stored = await this.env.commands.setPreferences({ ...preferences, [key]: !preferences[key] });
      this.store.set({ preferences: stored });
    } catch (error) {
      this.store.set({ error: messageOf(error) });
    } finally {
      this.store.set({ saving: false });
    }
  }

  /**
   * "Подключаться при запуске": the application allows one try per run. It
   * is made once the start-up has settled (the first status is known, the
   * subscription loaded and refreshed): only when that status says not
   * connected, a server is selected and the connect button could be pressed.
   * Whatever happens then, no second try follows.
   */
  async connectAtStart(): Promise<void> {
    let due = false;
    try {
      due = await this.env.commands.claimStartConnection();
    } catch {
      return;
    }
    if (!due) return;
    const { store } = this.env;
    const settled = () => store.state.connection.statusKnown && !subscriptionBusy(store.state);
    if (!settled()) {
      await new Promise<void>((resolve) => {
        const stop = store.subscribe(() => {
          if (!settled()) return;
          stop();
          resolve();
        });
      });
    }
    const s = store.state;
    if (s.connection.status.connected || s.connection.statusError || connectBlocked(connectInputs(s))) return;
    await this.connection.toggleConnection();
  }

  start(): () => void {
    void this.load();
    void this.connectAtStart();
    return () => {};
  }
}
