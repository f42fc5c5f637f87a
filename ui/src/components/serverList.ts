// What the server list's components share: the texts and ids they agree on, and
// the state they read alike.
import type { NodeResult } from '../ipc';
import { locked } from '../model/derived';
import type { PageState } from '../model/state';

// Why the rows are dimmed while connected: above the list and on each row, where the click happens.
export const DISCONNECT_FIRST = 'Чтобы сменить сервер или правила, сначала отключите VPN.';

export const TAB_PANEL = 'servers-tabpanel';
export const tabId = (index: number) => `protocol-tab-${index}`;

/** The results "Сначала быстрые" orders by: the run's own once it has finished. */
export function sortBasis(state: PageState): readonly NodeResult[] {
  const { running, results } = state.nodeChecks.status;
  return running ? state.serverList.sortResults : results;
}

export function checkAllDisabled(state: PageState): boolean {
  return locked(state) || state.connection.statusError !== '';
}
