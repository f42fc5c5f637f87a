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
  | 'idle'
  | 'disabled'
  | 'checking'
  | 'current'
  | 'available'
  | 'downloading'
  | 'ready'
  | 'installing';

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
 * Everything the page may ask of the application. Every promise rejects with
 * the application's message text.
 */
export interface Commands {
  startVpn(mode: RoutingMode, selectedPaths: string[]): Promise<VpnStatus>;
  stopVpn(): Promise<VpnStatus>;
  vpnStatus(): Promise<VpnStatus>;
  checkNodes(): Promise<CheckStatus>;
  nodeCheckStatus(): Promise<CheckStatus>;
  cancelNodeChecks(): Promise<null>;
  getSubscription(): Promise<SubscriptionSummary>;
  selectServer(serverId: string): Promise<SubscriptionSummary>;
  importSubscription(subscriptionUrl: string): Promise<SubscriptionSummary>;
  refreshSubscription(): Promise<SubscriptionSummary>;
  subscriptionUsage(): Promise<UsageInfo | null>;
  removeSubscription(): Promise<SubscriptionSummary>;
  takeUpdateReconnect(): Promise<UpdateReconnect | null>;
  listRunningApps(): Promise<RunningApp[]>;
  pendingImport(): Promise<ImportOffer | null>;
  acceptImport(id: string): Promise<SubscriptionSummary>;
  dismissImport(id: string): Promise<null>;
  openSubscriptionPage(page: SubscriptionPage): Promise<null>;
  checkUpdate(): Promise<UpdateView>;
  updateStatus(): Promise<UpdateView>;
  downloadUpdate(): Promise<UpdateView>;
  installUpdate(): Promise<null>;
  cancelUpdate(): Promise<UpdateView>;
  diagnostics(): Promise<Diagnostics>;
  /** Puts text on the clipboard: the platform's through the window, the browser's in the dev host. */
  copyText(text: string): Promise<null>;
  /** Calls `handler` for every "subscription-import-offered"; returns the unsubscriber. */
  onImportOffered(handler: () => void): () => void;
  /** Shows the page's state on the status icon (nothing happens without a tray). */
  setStatusIcon(view: StatusIconView): Promise<null>;
  getPreferences(): Promise<Preferences>;
  setPreferences(preferences: Preferences): Promise<Preferences>;
  /** True once per application run when "connect at start" is on. */
  claimStartConnection(): Promise<boolean>;
  /** Calls `handler` when the status icon's menu asks to connect or disconnect. */
  onStatusIconAction(handler: (action: StatusIconAction) => void): () => void;
}

export const startVpn = (mode: RoutingMode, selectedPaths: string[]) =>
  invokeRaw<VpnStatus>('start_vpn', { mode, selectedPaths });
export const stopVpn = () => invokeRaw<VpnStatus>('stop_vpn');
export const vpnStatus = () => invokeRaw<VpnStatus>('vpn_status');
export const checkNodes = () => invokeRaw<CheckStatus>('check_nodes');
export const nodeCheckStatus = () => invokeRaw<CheckStatus>('node_check_status');
export const cancelNodeChecks = () => invokeRaw<null>('cancel_node_checks');
export const getSubscription = () => invokeRaw<SubscriptionSummary>('get_subscription');
export const selectServer = (serverId: string) =>
  invokeRaw<SubscriptionSummary>('select_server', { serverId });
export const importSubscription = (subscriptionUrl: string) =>
  invokeRaw<SubscriptionSummary>('import_subscription', { subscriptionUrl });
export const refreshSubscription = () => invokeRaw<SubscriptionSummary>('refresh_subscription');
export const subscriptionUsage = () => invokeRaw<UsageInfo | null>('subscription_usage');
export const removeSubscription = () => invokeRaw<SubscriptionSummary>('remove_subscription');
export const takeUpdateReconnect = () => invokeRaw<UpdateReconnect | null>('take_update_reconnect');
export const listRunningApps = () => invokeRaw<RunningApp[]>('list_running_apps');
export const pendingImport = () => invokeRaw<ImportOffer | null>('pending_import');
export const acceptImport = (id: string) => invokeRaw<SubscriptionSummary>('accept_import', { id });
export const dismissImport = (id: string) => invokeRaw<null>('dismiss_import', { id });
export const openSubscriptionPage = (page: SubscriptionPage) =>
  invokeRaw<null>('open_subscription_page', { page });
export const checkUpdate = () => invokeRaw<UpdateView>('check_update');
export const updateStatus = () => invokeRaw<UpdateView>('update_status');
export const downloadUpdate = () => invokeRaw<UpdateView>('download_update');
export const installUpdate = () => invokeRaw<null>('install_update');
export const cancelUpdate = () => invokeRaw<UpdateView>('cancel_update');
export const diagnostics = () => invokeRaw<Diagnostics>('diagnostics');
export async function copyText(text: string): Promise<null> {
  // The window injects its settings; a page without them runs in a browser.
  if (window.__TOVALK__) return invokeRaw<null>('copy_text', { text });
  await navigator.clipboard.writeText(text);
  return null;
}
export const onImportOffered = (handler: () => void) =>
  listenRaw('subscription-import-offered', () => handler());
export const setStatusIcon = (view: StatusIconView) => invokeRaw<null>('set_status_icon', { ...view });
export const getPreferences = () => invokeRaw<Preferences>('get_preferences');
export const setPreferences = (preferences: Preferences) =>
  invokeRaw<Preferences>('set_preferences', { ...preferences });
export const claimStartConnection = () => invokeRaw<boolean>('claim_start_connection');
export const onStatusIconAction = (handler: (action: StatusIconAction) => void) =>
  listenRaw('status-icon-action', (payload) => {
    const action = (payload as { action?: unknown } | null)?.action;
    if (action === 'connect' || action === 'disconnect') handler(action);
  });

/** The command surface of the running application. */
export const applicationCommands: Commands = {
  startVpn,
  stopVpn,
  vpnStatus,
  checkNodes,
  nodeCheckStatus,
  cancelNodeChecks,
  getSubscription,
  selectServer,
  importSubscription,
  refreshSubscription,
  subscriptionUsage,
  removeSubscription,
  takeUpdateReconnect,
  listRunningApps,
  pendingImport,
  acceptImport,
  dismissImport,
  openSubscriptionPage,
  checkUpdate,
  updateStatus,
  downloadUpdate,
  installUpdate,
  cancelUpdate,
  diagnostics,
  copyText,
  onImportOffered,
  setStatusIcon,
  getPreferences,
  setPreferences,
  claimStartConnection,
  onStatusIconAction,
};

/** The text of a rejected command, whatever shape the rejection took. */
export function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
