import { readServerName } from '../rules/flags';
import { selectedServer } from '../rules/connection';
import { statusIconView } from '../rules/statusIcon';
import type { StatusIconView } from '../ipc';
import type { ConnectionModel } from './connection';
import { connectInputs } from './derived';
import type { ModelEnv } from './env';
import type { PageState } from './state';
import { sameValue } from './store';

export function iconViewOf(s: PageState): StatusIconView {
  const server = selectedServer(s.subscription);
  return statusIconView({
    ...s,
    connect: connectInputs(s),
    serverName: server ? readServerName(server.name).displayName : null,
  });
}

/**
 * The status icon follows the page: every change of what it shows is sent
 * to the application, and its menu's connect and disconnect run the page's
 * own connect button.
 */
export class StatusIconModel {
  private m_shown: StatusIconView | null = null;

  constructor(
    private readonly env: ModelEnv,
    private readonly connection: ConnectionModel,
  ) {}

  private push(): void {
    const view = iconViewOf(this.env.store.state);
    if (this.m_shown && sameValue(view, this.m_shown)) return;
    this.m_shown = view;
    // Without a tray the application ignores it; a failure changes nothing
    // the user sees, and the next change sends the whole view again.
    this.env.commands.setStatusIcon(view).catch(() => {
      if (this.m_shown === view) this.m_shown = null;
    });
  }

  start(): () => void {
    const { store, commands } = this.env;
    this.push();
    const unsubscribe = store.subscribe(() => this.push());
    // A pick made from a menu that was open while the state moved on asks
    // for what it said: "Подключить" never disconnects.
    const unlisten = commands.onStatusIconAction((action) => {
      if ((action === 'connect') !== store.state.status.connected) void this.connection.toggleConnection();
    });
    return () => {
      unsubscribe();
      unlisten();
    };
  }
}
