import type {
  CheckStatus,
  Diagnostics,
  ImportOffer,
  NodeResult,
  RoutingMode,
  RunningApp,
  SubscriptionSummary,
  UsageInfo,
  VpnStatus,
} from '../ipc';
import type { ProtocolFilter } from '../rules/connection';
import { DEFAULT_APPS } from '../rules/routing';
import { INITIAL_UPDATES, type UpdatesState } from './updates';

export type Section = 'connection' | 'routing' | 'subscription' | 'diagnostics';
/** Where a pair of purchase/account buttons sits; each pair has its own error. */
export type EntryGroup = 'connection' | 'subscription';

export const EMPTY_SUBSCRIPTION: SubscriptionSummary = {
  configured: false,
  skippedServers: 0,
  servers: [],
  selectedServerId: null,
};

export interface PageState {
  section: Section;
  // Connection
  status: VpnStatus;
  /** Some status answer (or failure) has arrived; before it the page does not say "off". */
  statusKnown: boolean;
  statusError: string;
  /** The user closed the notice of this statusError; the error itself still holds. */
  statusErrorHidden: boolean;
  connectError: string;
  connecting: boolean;
  /** The running connect-button operation takes the VPN down. */
  disconnecting: boolean;
  connectedSince: number | null;
  now: number;
  operationEpoch: number;
  // Subscription
  subscription: SubscriptionSummary;
  subscriptionBusy: boolean;
  /** The running subscription request is a server selection. */
  selectingServer: boolean;
  /** The start-up load has answered; before it the page shows neither servers nor the first-start offer. */
  subscriptionLoaded: boolean;
  subscriptionError: string;
  /** What the last refresh of the servers brought, and when. */
  refreshNotice: string;
  serverSearch: string;
  protocolFilter: ProtocolFilter;
  /** The list shows the fastest servers of the last run first. */
  sortByLatency: boolean;
  /**
   * The results the "fastest first" order was taken from when the current
   * run started: the list keeps that order until the run has new ones.
   */
  sortResults: NodeResult[];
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
  /** Said once after an update brought the application back. */
  updatedNotice: string;
  // Node checks
  nodeChecks: CheckStatus;
  nodeCheckError: string;
  // Routing
  routingMode: RoutingMode;
  /** A switch between the two per-application modes that waits for the user's yes. */
  pendingMode: RoutingMode | null;
  selection: string[];
  runningApps: readonly RunningApp[];
  pickerOpen: boolean;
  appSearch: string;
  appsLoading: boolean;
  appsError: string;
  // Import offer
  offer: ImportOffer | null;
  accepting: boolean;
  offerError: string;
  /** Confirms the last accepted offer until the user closes it or another offer comes. */
  offerAccepted: string;
  updates: UpdatesState;
  // Diagnostics
  diagnostics: Diagnostics | null;
  diagnosticsError: string;
  /** Said after "Скопировать отчёт": that it worked, or that it did not. */
  reportNotice: string;
  reportFailed: boolean;
}

export function initialState(now: number, routingMode: RoutingMode, selection: string[]): PageState {
  return {
    section: 'connection',
    status: { connected: false, message: 'Не подключено' },
    statusKnown: false,
    statusError: '',
    statusErrorHidden: false,
    connectError: '',
    connecting: false,
    disconnecting: false,
    connectedSince: null,
    now,
    operationEpoch: 0,
    subscription: EMPTY_SUBSCRIPTION,
    subscriptionBusy: true,
    selectingServer: false,
    subscriptionLoaded: false,
    subscriptionError: '',
    refreshNotice: '',
    serverSearch: '',
    protocolFilter: 'Все',
    sortByLatency: false,
    sortResults: [],
    dialogOpen: false,
    linkInput: '',
    dialogError: '',
    entryErrors: { connection: '', subscription: '' },
    usage: null,
    autoRefreshFailed: false,
    removeConfirmOpen: false,
    updatedNotice: '',
    nodeChecks: { running: false, results: [] },
    nodeCheckError: '',
    routingMode,
    pendingMode: null,
    selection,
    runningApps: DEFAULT_APPS,
    pickerOpen: false,
    appSearch: '',
    appsLoading: true,
    appsError: '',
    offer: null,
    accepting: false,
    offerError: '',
    offerAccepted: '',
    updates: INITIAL_UPDATES,
    diagnostics: null,
    diagnosticsError: '',
    reportNotice: '',
    reportFailed: false,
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

/** A modal dialog is open: the rest of the page is inert and nothing opens above it. */
export function modalOpen(state: PageState): boolean {
  return state.dialogOpen || state.pickerOpen;
}

/** An install runs exactly while the shown update phase says so. */
export function isInstalling(state: PageState): boolean {
  return state.updates.view.phase === 'installing';
}
