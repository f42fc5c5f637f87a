import type {
  CheckStatus,
  Diagnostics,
  ImportOffer,
  NodeResult,
  RoutingMode,
  RunningApp,
  SubscriptionSummary,
  UpdateView,
  UsageInfo,
  VpnStatus,
} from '../ipc';
import type { ConnectionOperation, ProtocolFilter } from '../rules/connection';
import { DEFAULT_APPS } from '../rules/routing';
import { INITIAL_VIEW } from '../rules/updates';

export type Section = 'connection' | 'routing' | 'subscription' | 'diagnostics';

// Connection

export interface ConnectionState {
  status: VpnStatus;
  /** Some status answer (or failure) has arrived; before it the page does not say "off". */
  statusKnown: boolean;
  statusError: string;
  /** The user closed the notice of this statusError; the error itself still holds. */
  statusErrorHidden: boolean;
  connectError: string;
  operation: ConnectionOperation;
  connectedSince: number | null;
  /** Moves as an operation starts and ends: a status asked for before that is out of date. */
  operationEpoch: number;
}

export const INITIAL_CONNECTION: ConnectionState = {
  status: { connected: false, message: 'Не подключено' },
  statusKnown: false,
  statusError: '',
  statusErrorHidden: false,
  connectError: '',
  operation: 'idle',
  connectedSince: null,
  operationEpoch: 0,
};

// Subscription

/** Where a pair of purchase/account buttons sits; each pair has its own error. */
export type EntryGroup = 'connection' | 'subscription';

export const EMPTY_SUBSCRIPTION: SubscriptionSummary = {
  configured: false,
  skippedServers: 0,
  servers: [],
  selectedServerId: null,
};

/**
 * The subscription request that runs now: the start-up load (with its
 * refresh of the list), "↻ Обновить", the refresh that came due by itself,
 * storing a selection, an import from the dialog, and the removal. One at a
 * time: each waits for 'idle'.
 */
export type SubscriptionTask =
  'idle' | 'loading' | 'refreshing' | 'autoRefreshing' | 'selecting' | 'importing' | 'removing';

export interface SubscriptionState {
  summary: SubscriptionSummary;
  task: SubscriptionTask;
  /** The start-up load has answered; before it the page shows neither servers nor the first-start offer. */
  loaded: boolean;
  error: string;
  /** What the last refresh of the servers brought, and when. */
  refreshNotice: string;
  dialogOpen: boolean;
  linkInput: string;
  /** The failure of the dialog's own import; the section's notice stays outside it. */
  dialogError: string;
  entryErrors: Record<EntryGroup, string>;
  /** The provider's word on traffic, term and refresh times; null when none is known. */
  usage: UsageInfo | null;
  /** The last automatic refresh failed; only the quiet line says so. */
  autoRefreshFailed: boolean;
  /** "Удалить подписку" asks for confirmation. */
  removeConfirmOpen: boolean;
}

export const INITIAL_SUBSCRIPTION: SubscriptionState = {
  summary: EMPTY_SUBSCRIPTION,
  task: 'loading',
  loaded: false,
  error: '',
  refreshNotice: '',
  dialogOpen: false,
  linkInput: '',
  dialogError: '',
  entryErrors: { connection: '', subscription: '' },
  usage: null,
  autoRefreshFailed: false,
  removeConfirmOpen: false,
};

// Node checks

export interface NodeChecksState {
  /** The current run's progress, or the last run's results; the application says whether one runs. */
  status: CheckStatus;
  error: string;
}

export const INITIAL_NODE_CHECKS: NodeChecksState = { status: { running: false, results: [] }, error: '' };

// Routing

/** What the routing section runs now: asking the application for its running programs, or nothing. */
export type RoutingTask = 'idle' | 'listingApps';

export interface RoutingState {
  mode: RoutingMode;
  /** A switch between the two per-application modes that waits for the user's yes. */
  pendingMode: RoutingMode | null;
  selection: string[];
  runningApps: readonly RunningApp[];
  pickerOpen: boolean;
  appSearch: string;
  task: RoutingTask;
  appsError: string;
}

/** The remembered choice; the application list is asked for at start. */
export function initialRouting(mode: RoutingMode, selection: string[]): RoutingState {
  return {
    mode,
    pendingMode: null,
    selection,
    runningApps: DEFAULT_APPS,
    pickerOpen: false,
    appSearch: '',
    task: 'listingApps',
    appsError: '',
  };
}

// Import offer

/** What the offer's buttons run now; a dismissal is quick and locks nothing. */
export type OfferTask = 'idle' | 'accepting';

export interface OfferState {
  pending: ImportOffer | null;
  task: OfferTask;
  error: string;
  /** Confirms the last accepted offer until the user closes it or another offer comes. */
  accepted: string;
}

export const INITIAL_OFFER: OfferState = { pending: null, task: 'idle', error: '', accepted: '' };

// Updates

/**
 * The pop-over's command on its way. An install is not one of them: it runs
 * exactly while the shown view's phase says "installing".
 */
export type UpdateTask = 'idle' | 'checking' | 'downloading';

export interface UpdatesState {
  view: UpdateView;
  popoverOpen: boolean;
  /** "Установить обновление" asks before the application restarts. */
  confirmOpen: boolean;
  error: string;
  task: UpdateTask;
}

export const INITIAL_UPDATES: UpdatesState = {
  view: INITIAL_VIEW,
  popoverOpen: false,
  confirmOpen: false,
  error: '',
  task: 'idle',
};

// Diagnostics

export interface DiagnosticsState {
  /** The application's last answer; null until one came. */
  info: Diagnostics | null;
  error: string;
  /** Said after "Скопировать отчёт": that it worked, or that it did not. */
  reportNotice: string;
  reportFailed: boolean;
}

export const INITIAL_DIAGNOSTICS: DiagnosticsState = { info: null, error: '', reportNotice: '', reportFailed: false };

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
 * value stand above, a section per feature; this file imports no model, so
 * the models depend on the state and never the other way round. Values that
 * several slices decide (is the page locked, is a modal open) are in
 * `derived.ts`.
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
