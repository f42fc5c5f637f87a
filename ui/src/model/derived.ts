// Values computed from the page state, shared by the actions and the screens.
// Each answers one question that takes more than one member (or slice) to
// answer, so that no reader combines flags itself.
import { type ConnectInputs, isLocked, type PillInputs, selectedServer } from '../rules/connection';
import type { SubscriptionSummary } from '../ipc';
import { resultsFor } from '../rules/results';
import type { PageState, SubscriptionState } from './state';
import type { SlicePatch } from './store';

/** An install runs exactly while the shown update phase says so. */
export function isInstalling(s: PageState): boolean {
  return s.updates.view.phase === 'installing';
}

/** A modal dialog is open: the rest of the page is inert and nothing opens above it. */
export function modalOpen(s: PageState): boolean {
  return s.subscription.dialogOpen || s.routing.pickerOpen;
}

/** A connect or a disconnect runs. */
export function connectionBusy(s: PageState): boolean {
  return s.connection.operation !== 'idle';
}

/** Some subscription request runs, the automatic refresh included. */
export function subscriptionBusy(s: PageState): boolean {
  return s.subscription.task !== 'idle';
}

/**
 * A subscription request that may bring another list runs: every one but
 * storing a selection, which refreshes nothing and so is not announced as
 * "Обновляю серверы…".
 */
export function updatingServers(s: PageState): boolean {
  return subscriptionBusy(s) && s.subscription.task !== 'selecting';
}

/** Another action runs that an import offer or the fastest server's choice waits for. */
export function actionRunning(s: PageState): boolean {
  return connectionBusy(s) || subscriptionBusy(s) || isInstalling(s);
}

export function pillInputs(s: PageState): PillInputs {
  const { statusError, operation, status, statusKnown } = s.connection;
  return { statusError, operation, status, statusKnown };
}

export function connectInputs(s: PageState): ConnectInputs {
  return {
    connected: s.connection.status.connected,
    connecting: connectionBusy(s),
    subscriptionBusy: subscriptionBusy(s),
    updatingServers: updatingServers(s),
    installing: isInstalling(s),
    nodeChecksRunning: s.nodeChecks.status.running,
    hasServer: selectedServer(s.subscription.summary) !== null,
    mode: s.routing.mode,
    selectionSize: s.routing.selection.length,
  };
}

/** Changes of server, routing and subscription are refused while locked. */
export function locked(s: PageState): boolean {
  return isLocked(connectInputs(s));
}

/**
 * The patch that shows a new summary, with `more` of the subscription's
 * members; node results stay only for the servers it left unchanged.
 */
export function withSubscription(
  s: PageState,
  summary: SubscriptionSummary,
  more: Partial<SubscriptionState> = {},
): SlicePatch<PageState> {
  const { running, results: old } = s.nodeChecks.status;
  const results = resultsFor(old, s.subscription.summary.servers, summary.servers);
  const subscription = { ...more, summary };
  return results.length === old.length
    ? { subscription }
    : { subscription, nodeChecks: { status: { running, results } } };
}
