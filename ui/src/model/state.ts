import type { NodeResult, RoutingMode } from '../ipc';
import type { ProtocolFilter } from '../rules/connection';
import { INITIAL_CONNECTION, type ConnectionState } from './connection';
import { INITIAL_DIAGNOSTICS, type DiagnosticsState } from './diagnostics';
import { INITIAL_NODE_CHECKS, type NodeChecksState } from './nodeChecks';
import { INITIAL_OFFER, type OfferState } from './offer';
import { initialRouting, type RoutingState } from './routing';
import { INITIAL_SUBSCRIPTION, type SubscriptionState } from './subscription';
import { INITIAL_UPDATES, type UpdatesState } from './updates';

export type Section = 'connection' | 'routing' | 'subscription' | 'diagnostics';

/** What belongs to the whole page rather than to one feature. */
export interface PageWideState {
  section: Section;
  /** The clock as the page last showed it: the connection time and stale badges follow it. */
  now: number;
  /** Said once after an update brought the application back. */
  updatedNotice: string;
}

/** How the connection section shows the servers: what the user narrowed and ordered them by. */
export interface ServerListState {
  search: string;
  protocolFilter: ProtocolFilter;
  /** The list shows the fastest servers of the last run first. */
  sortByLatency: boolean;
  /**
   * The results the "fastest first" order was taken from when the current
   * run started: the list keeps that order until the run has new ones.
   */
  sortResults: NodeResult[];
}

/**
 * The whole page, one slice per feature. Each slice's interface and start
 * value sit beside the feature's model; values that several slices decide
 * (is the page locked, is a modal open) are in `derived.ts`.
 */
export interface PageState {
  page: PageWideState;
  connection: ConnectionState;
  subscription: SubscriptionState;
  serverList: ServerListState;
  nodeChecks: NodeChecksState;
  routing: RoutingState;
  offer: OfferState;
  updates: UpdatesState;
  diagnostics: DiagnosticsState;
}

export function initialState(now: number, routingMode: RoutingMode, selection: string[]): PageState {
  return {
    page: { section: 'connection', now, updatedNotice: '' },
    connection: INITIAL_CONNECTION,
    subscription: INITIAL_SUBSCRIPTION,
    serverList: { search: '', protocolFilter: 'Все', sortByLatency: false, sortResults: [] },
    nodeChecks: INITIAL_NODE_CHECKS,
    routing: initialRouting(routingMode, selection),
    offer: INITIAL_OFFER,
    updates: INITIAL_UPDATES,
    diagnostics: INITIAL_DIAGNOSTICS,
  };
}

/** The failure notices a user may dismiss, each under the action it belongs to. */
export type NoticeKey =
  | 'connectError'
  | 'statusError'
  | 'subscriptionError'
  | 'dialogError'
  | 'nodeCheckError'
  | 'appsError'
  | 'offerError'
  | 'updateError'
  | 'diagnosticsError';
