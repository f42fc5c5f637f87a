// Values computed from the page state, shared by the actions and the screens.
import { type ConnectInputs, isLocked, selectedServer } from '../rules/connection';
import type { SubscriptionSummary } from '../ipc';
import { resultsFor } from '../rules/results';
import { isInstalling, type PageState } from './state';

export function connectInputs(s: PageState): ConnectInputs {
  return {
    connected: s.status.connected,
    connecting: s.connecting,
    subscriptionBusy: s.subscriptionBusy,
    selectingServer: s.selectingServer,
    installing: isInstalling(s),
    nodeChecksRunning: s.nodeChecks.running,
    hasServer: selectedServer(s.subscription) !== null,
    mode: s.routingMode,
    selectionSize: s.selection.length,
  };
}

/** Changes of server, routing and subscription are refused while locked. */
export function locked(s: PageState): boolean {
  return isLocked(connectInputs(s));
}

/** The patch that shows a new summary; node results stay only for the servers it left unchanged. */
export function withSubscription(s: PageState, summary: SubscriptionSummary): Partial<PageState> {
  const results = resultsFor(s.nodeChecks.results, s.subscription.servers, summary.servers);
  return results.length === s.nodeChecks.results.length
    ? { subscription: summary }
    : { subscription: summary, nodeChecks: { running: s.nodeChecks.running, results } };
}
