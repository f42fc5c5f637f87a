import type { RoutingMode } from '../ipc';
import { saveRoutingMode, saveSelection } from '../rules/routing';
import type { ConnectionModel } from './connection';
import type { ModelEnv } from './env';

const MODES: readonly string[] = ['system', 'selected', 'bypass'];

export const updatedText = (version: string) => `Tovalk VPN обновлён до ${version}`;

/** After an update that had to take the VPN down, the new version connects again. */
export class ReconnectModel {
  constructor(
    private readonly env: ModelEnv,
    private readonly connection: ConnectionModel,
  ) {}

  /**
   * Runs once the start-up load has ended: takes the record the update left
   * (the application forgets it as it answers), says which version is
   * running, and connects with the session's routing choice.
   */
  async resume(): Promise<void> {
    const { store, commands, storage } = this.env;
    let record;
    try {
      record = await commands.takeUpdateReconnect();
    } catch {
      return;
    }
    if (!record) return;
    store.update('page', { updatedNotice: updatedText(record.version) });
    if (record.mode !== null && MODES.includes(record.mode) && record.selectedPaths !== null) {
      const mode = record.mode as RoutingMode;
      const selection = [...record.selectedPaths];
      store.update('routing', { mode, selection });
      saveRoutingMode(storage, mode);
      saveSelection(storage, selection);
    }
    if (store.state.connection.status.connected) return;
    await this.connection.toggleConnection();
  }
}
