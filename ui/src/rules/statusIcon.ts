// What the status icon shows, derived from the same page state as the status
// pill and the connect button, so that icon, menu and page never disagree.
import type { StatusIconView } from '../ipc';
import {
  connectBlocked,
  connectLabel,
  isDegraded,
  statusPill,
  type ConnectInputs,
  type PillInputs,
} from './connection';

export interface StatusIconInputs extends PillInputs {
  connect: ConnectInputs;
  /** The selected server's display name, or null. */
  serverName: string | null;
}

export function statusIconView(s: StatusIconInputs): StatusIconView {
  const pill = statusPill(s);
  let state: StatusIconView['state'];
  if (s.statusError || !s.statusKnown) state = 'unknown';
  else if (s.operation !== 'idle') state = 'connecting';
  else if (isDegraded(s.status)) state = 'degraded';
  else state = s.status.connected ? 'connected' : 'disconnected';
  const action = connectBlocked(s.connect) ? 'none' : s.status.connected ? 'disconnect' : 'connect';
  return {
    state,
    statusLine: s.serverName ? `${pill.text} · ${s.serverName}` : pill.text,
    action,
    actionLabel: connectLabel(s.connect),
  };
}
