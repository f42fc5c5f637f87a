// Typed commands of the application: one function per command, with its
// argument and result types. Components reach the application only through a
// `Commands` object (the real one below, or a fake in tests) and never build
// command names or argument objects themselves.
import { invokeRaw, listenRaw } from './transport';

/** The connection status of `start_vpn`, `stop_vpn` and `vpn_status`. */
export interface VpnStatus {
  connected: boolean;
  message: string;
  /** When the running tunnel core started (ms since the epoch), if known. */
  connected_since?: number;
}

export interface SubscriptionServer {
  id: string;
  name: string;
  protocol: string;
}

export interface SubscriptionSummary {
  configured: boolean;
  skippedServers: number;
  servers: SubscriptionServer[];
  selectedServerId: string | null;
}

/** What the provider said of the subscription's traffic and term (bytes; Unix seconds). */
export interface SubscriptionUsage {
  upload: number;
  download: number;
  /** 0: no traffic limit. */
  total: number;
  /** null: no expiry. */
  expire: number | null;
}

/** `subscription_usage`: the provider's information kept beside the stored subscription. */
export interface UsageInfo {
  /** null when the provider sent no usable usage header. */
  usage: SubscriptionUsage | null;
  /** Unix seconds of the last successful download of the list. */
  refreshedAt: number;
  /** How long after it the list is due to be refreshed again. */
  refreshIntervalSeconds: number;
}

/** `take_update_reconnect`: an update took the VPN down; the new version brings it back. */
export interface UpdateReconnect {
  version: string;
  /** The session's routing choice, when the old version knew it. */
  mode: string | null;
  selectedPaths: string[] | null;
}

export type NodeState = 'queued' | 'checking' | 'reachable' | 'no_response' | 'error' | 'cancelled';

export interface NodeResult {
  serverId: string;
  state: NodeState;
  latencyMs: number | null;
  /** Milliseconds since the Unix epoch when the final state was set. */
  checkedAt: number | null;
}

export interface CheckStatus {
  running: boolean;
  results: NodeResult[];
}

export interface RunningApp {
  name: string;
  /** The routing target: a bundle path, "process-file://…" or "process-path://codex". */
  path: string;
  processCount: number;
}

export interface ImportOffer {
  id: string;
  /** The host name of the offered link's provider; the link itself never reaches the page. */
  host: string;
}

export type UpdatePhase =
  'idle' | 'disabled' | 'checking' | 'current' | 'available' | 'downloading' | 'ready' | 'installing';

export interface UpdateView {
  enabled: boolean;
  phase: UpdatePhase;
  version: string | null;
  notes: string | null;
  received: number;
  total: number | null;
  error: string | null;
}

/** One health-journal record of `diagnostics`, secrets already taken out. */
export interface JournalRecord {
  /** Seconds since the Unix epoch. */
  ts: number;
  event: string;
  server: string;
  gstatic?: boolean;
  cloudflare?: boolean;
  detail?: string;
}

/** The installation's state and the journal's recent records, newest first. */
export interface Diagnostics {
  version: string;
  controllerServing: boolean;
  controllerPresent: boolean;
  xrayPresent: boolean;
  singBoxPresent: boolean;
  routingMode: string | null;
  /** null when the controller could not be asked; `message` then says why. */
  connected: boolean | null;
  message: string;
  records: JournalRecord[];
}

/** The three desktop choices, kept by the application. */
export interface Preferences {
  keepInTray: boolean;
  startAtLogin: boolean;
  connectAtStart: boolean;
}

/** What the status icon shows: its picture, the menu's state line and its connect row. */
export interface StatusIconView {
  state: 'disconnected' | 'connecting' | 'connected' | 'degraded' | 'unknown';
  statusLine: string;
  /** What the connect row asks for; "none" shows it disabled. */
  action: 'connect' | 'disconnect' | 'none';
  actionLabel: string;
}

export type StatusIconAction = 'connect' | 'disconnect';

export type RoutingMode = 'system' | 'selected' | 'bypass';
export type SubscriptionPage = 'buy' | 'account';

/**
 * Everything the page may ask of the application, one entry per command: the
 * function's parameters, the command's name and argument keys, and its result
 * type. Every promise rejects with the application's message text.
 */
export const applicationCommands = {
  startVpn: (mode: RoutingMode, selectedPaths: string[]) => invokeRaw<VpnStatus>('start_vpn', { mode, selectedPaths }),
  stopVpn: () => invokeRaw<VpnStatus>('stop_vpn'),
  vpnStatus: () => invokeRaw<VpnStatus>('vpn_status'),
  checkNodes: () => invokeRaw<CheckStatus>('check_nodes'),
  nodeCheckStatus: () => invokeRaw<CheckStatus>('node_check_status'),
  cancelNodeChecks: () => invokeRaw<null>('cancel_node_checks'),
  getSubscription: () => invokeRaw<SubscriptionSummary>('get_subscription'),
  selectServer: (serverId: string) => invokeRaw<SubscriptionSummary>('select_server', { serverId }),
  importSubscription: (subscriptionUrl: string) =>
    invokeRaw<SubscriptionSummary>('import_subscription', { subscriptionUrl }),
  refreshSubscription: () => invokeRaw<SubscriptionSummary>('refresh_subscription'),
  subscriptionUsage: () => invokeRaw<UsageInfo | null>('subscription_usage'),
  removeSubscription: () => invokeRaw<SubscriptionSummary>('remove_subscription'),
  takeUpdateReconnect: () => invokeRaw<UpdateReconnect | null>('take_update_reconnect'),
  listRunningApps: () => invokeRaw<RunningApp[]>('list_running_apps'),
  pendingImport: () => invokeRaw<ImportOffer | null>('pending_import'),
  acceptImport: (id: string) => invokeRaw<SubscriptionSummary>('accept_import', { id }),
  dismissImport: (id: string) => invokeRaw<null>('dismiss_import', { id }),
  openSubscriptionPage: (page: SubscriptionPage) => invokeRaw<null>('open_subscription_page', { page }),
  checkUpdate: () => invokeRaw<UpdateView>('check_update'),
  updateStatus: () => invokeRaw<UpdateView>('update_status'),
  downloadUpdate: () => invokeRaw<UpdateView>('download_update'),
  installUpdate: () => invokeRaw<null>('install_update'),
  cancelUpdate: () => invokeRaw<UpdateView>('cancel_update'),
  diagnostics: () => invokeRaw<Diagnostics>('diagnostics'),
  /** Puts text on the clipboard: the platform's through the window, the browser's in the dev host. */
  async copyText(text: string): Promise<null> {
    // The window injects its settings; a page without them runs in a browser.
    if (window.__TOVALK__) return invokeRaw<null>('copy_text', { text });
    await navigator.clipboard.writeText(text);
    return null;
  },
  /** Calls `handler` for every "subscription-import-offered"; returns the unsubscriber. */
  onImportOffered: (handler: () => void): (() => void) => listenRaw('subscription-import-offered', () => handler()),
  /** Shows the page's state on the status icon (nothing happens without a tray). */
  setStatusIcon: (view: StatusIconView) => invokeRaw<null>('set_status_icon', { ...view }),
  getPreferences: () => invokeRaw<Preferences>('get_preferences'),
  setPreferences: (preferences: Preferences) => invokeRaw<Preferences>('set_preferences', { ...preferences }),
  /** True once per application run when "connect at start" is on. */
  claimStartConnection: () => invokeRaw<boolean>('claim_start_connection'),
  /** Calls `handler` when the status icon's menu asks to connect or disconnect. */
  onStatusIconAction: (handler: (action: StatusIconAction) => void): (() => void) =>
    listenRaw('status-icon-action', (payload) => {
      const action = (payload as { action?: unknown } | null)?.action;
      if (action === 'connect' || action === 'disconnect') handler(action);
    }),
};

/** The command surface: the real one above, or a fake in tests. */
export type Commands = typeof applicationCommands;

/** The text of a rejected command, whatever shape the rejection took. */
export function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
