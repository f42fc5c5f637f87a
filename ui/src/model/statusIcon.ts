import { readServerName } from '../rules/flags';
import { selectedServer } from '../rules/connection';
import { statusIconView } from '../rules/statusIcon';
import type { StatusIconView } from '../ipc';
import type { ConnectionModel } from './connection';
import { connectInputs, pillInputs } from './derived';
import type { ModelEnv } from './env';
import type { PageState } from './state';
import { sameValue } from './store';

export function iconViewOf(s: PageState): StatusIconView {
  const server = selectedServer(s.subscription.summary);
  return statusIconView({
    ...pillInputs(s),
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
  // What the application was last told, and whether a call is on its way.
  // One call at a time: two in flight could be answered out of order and
  // leave an older view on the icon.
  private m_sent: StatusIconView | null = null;
  private m_sending = false;

  constructor(
    private readonly env: ModelEnv,
    private readonly connection: ConnectionModel,
  ) {}

  private push(): void {
    if (this.m_sending) return;
    const view = iconViewOf(this.env.store.state);
    if (this.m_sent && sameValue(view, this.m_sent)) return;
    this.m_sending = true;
    // Without a tray the application ignores it. A failure changes nothing
    // the user sees, and the next change sends the whole view again.
    this.env.commands.setStatusIcon(view).then(
      () => {
        this.m_sending = false;
        this.m_sent = view;
        // The page may have moved on while the call was on its way.
        this.push();
      },
      () => {
        this.m_sending = false;
        this.m_sent = null;
      },
    );
  }

  start(): () => void {
    const { store, commands } = this.env;
    this.push();
    const unsubscribe = store.subscribe(() => this.push());
    // A pick made from a menu that was open while the state moved on asks
    // for what it said: "Подключить" never disconnects.
    const unlisten = commands.onStatusIconAction((action) => {
      if ((action === 'connect') !== store.state.connection.status.connected) void this.connection.toggleConnection();
    });
    return () => {
      unsubscribe();
      unlisten();
    };
  }
}
