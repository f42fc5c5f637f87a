// A scriptable stand-in for the application's command surface. Every command
// answers from a handler that a test may replace; `hold` makes the next calls
// of a command wait until the test settles them, which is how the tests put
// answers in the order a real, slow application could produce.
import type { Commands, Diagnostics, StatusIconAction, SubscriptionSummary, UpdateView, VpnStatus } from '../ipc';
import { INITIAL_VIEW } from '../rules/updates';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(message: string): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (message: string) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type CommandName = Exclude<keyof Commands, 'onImportOffered' | 'onStatusIconAction'>;
type Result<K extends CommandName> = Awaited<ReturnType<Commands[K]>>;
type Handler<K extends CommandName> = (...args: Parameters<Commands[K]>) => Promise<Result<K>>;

export const DISCONNECTED: VpnStatus = { connected: false, message: 'Не подключено' };
export const CONNECTED: VpnStatus = { connected: true, message: 'Подключено' };

export const TWO_SERVERS: SubscriptionSummary = {
  configured: true,
  skippedServers: 0,
  servers: [
    { id: 'server-1', name: '🇳🇱 — Нидерланды', protocol: 'VLESS Reality' },
    { id: 'server-2', name: '🇩🇪 Германия', protocol: 'Hysteria2' },
  ],
  selectedServerId: 'server-1',
};

export const EMPTY_DIAGNOSTICS: Diagnostics = {
  version: '0.2.16',
  controllerServing: false,
  controllerPresent: true,
  xrayPresent: true,
  singBoxPresent: true,
  routingMode: null,
  connected: false,
  message: 'Не подключено',
  records: [],
};

export const NO_SUBSCRIPTION: SubscriptionSummary = {
  configured: false,
  skippedServers: 0,
  servers: [],
  selectedServerId: null,
};

export function view(patch: Partial<UpdateView>): UpdateView {
  return { ...INITIAL_VIEW, enabled: true, ...patch };
}

export class FakeCommands implements Commands {
  readonly calls: { name: CommandName; args: unknown[] }[] = [];
  private readonly m_handlers: { [K in CommandName]: Handler<K> };
  private readonly m_held = new Map<CommandName, Deferred<unknown>[]>();
  private readonly m_offerListeners = new Set<() => void>();
  private readonly m_iconListeners = new Set<(action: StatusIconAction) => void>();

  constructor() {
    const ok =
      <T>(value: T) =>
      () =>
        Promise.resolve(value);
    this.m_handlers = {
      startVpn: ok(CONNECTED),
      stopVpn: ok(DISCONNECTED),
      vpnStatus: ok(DISCONNECTED),
      checkNodes: ok({ running: false, results: [] }),
      nodeCheckStatus: ok({ running: false, results: [] }),
      cancelNodeChecks: ok(null),
      getSubscription: ok(NO_SUBSCRIPTION),
      selectServer: ok(TWO_SERVERS),
      importSubscription: ok(TWO_SERVERS),
      refreshSubscription: ok(TWO_SERVERS),
      subscriptionUsage: ok(null),
      removeSubscription: ok(NO_SUBSCRIPTION),
      takeUpdateReconnect: ok(null),
      listRunningApps: ok([]),
      pendingImport: ok(null),
      acceptImport: ok(TWO_SERVERS),
      dismissImport: ok(null),
      openSubscriptionPage: ok(null),
      checkUpdate: ok(view({ phase: 'current' })),
      updateStatus: ok(view({ phase: 'idle' })),
      downloadUpdate: ok(view({ phase: 'ready' })),
      installUpdate: ok(null),
      cancelUpdate: ok(view({ phase: 'idle' })),
      diagnostics: ok(EMPTY_DIAGNOSTICS),
      copyText: ok(null),
      setStatusIcon: ok(null),
      getPreferences: ok({ keepInTray: false, startAtLogin: false, connectAtStart: false }),
      setPreferences: (preferences) => Promise.resolve(preferences),
      claimStartConnection: ok(false),
    };
  }

  /** Replaces how a command answers from now on. */
  on<K extends CommandName>(name: K, handler: Handler<K>): this {
    (this.m_handlers as Record<CommandName, unknown>)[name] = handler;
    return this;
  }

  /** Makes the next call of a command wait for the returned handle. */
  hold<K extends CommandName>(name: K): Deferred<Result<K>> {
    const d = deferred<Result<K>>();
    const queue = this.m_held.get(name) ?? [];
    queue.push(d as Deferred<unknown>);
    this.m_held.set(name, queue);
    return d;
  }

  count(name: CommandName): number {
    return this.calls.filter((c) => c.name === name).length;
  }

  argsOf(name: CommandName): unknown[][] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  emitImportOffered(): void {
    for (const listener of this.m_offerListeners) listener();
  }

  /** A pick in the status icon's menu. */
  emitStatusIconAction(action: StatusIconAction): void {
    for (const listener of this.m_iconListeners) listener(action);
  }

  private call<K extends CommandName>(name: K, ...args: Parameters<Commands[K]>): Promise<Result<K>> {
    this.calls.push({ name, args });
    const held = this.m_held.get(name)?.shift();
    if (held) return held.promise as Promise<Result<K>>;
    return (this.m_handlers[name] as (...a: unknown[]) => Promise<Result<K>>)(...args);
  }

  startVpn = (...a: Parameters<Commands['startVpn']>) => this.call('startVpn', ...a);
  stopVpn = () => this.call('stopVpn');
  vpnStatus = () => this.call('vpnStatus');
  checkNodes = () => this.call('checkNodes');
  nodeCheckStatus = () => this.call('nodeCheckStatus');
  cancelNodeChecks = () => this.call('cancelNodeChecks');
  getSubscription = () => this.call('getSubscription');
  selectServer = (...a: Parameters<Commands['selectServer']>) => this.call('selectServer', ...a);
  importSubscription = (...a: Parameters<Commands['importSubscription']>) => this.call('importSubscription', ...a);
  refreshSubscription = () => this.call('refreshSubscription');
  subscriptionUsage = () => this.call('subscriptionUsage');
  removeSubscription = () => this.call('removeSubscription');
  takeUpdateReconnect = () => this.call('takeUpdateReconnect');
  listRunningApps = () => this.call('listRunningApps');
  pendingImport = () => this.call('pendingImport');
  acceptImport = (...a: Parameters<Commands['acceptImport']>) => this.call('acceptImport', ...a);
  dismissImport = (...a: Parameters<Commands['dismissImport']>) => this.call('dismissImport', ...a);
  openSubscriptionPage = (...a: Parameters<Commands['openSubscriptionPage']>) =>
    this.call('openSubscriptionPage', ...a);
  checkUpdate = () => this.call('checkUpdate');
  updateStatus = () => this.call('updateStatus');
  downloadUpdate = () => this.call('downloadUpdate');
  installUpdate = () => this.call('installUpdate');
  cancelUpdate = () => this.call('cancelUpdate');
  diagnostics = () => this.call('diagnostics');
  copyText = (...a: Parameters<Commands['copyText']>) => this.call('copyText', ...a);
  setStatusIcon = (...a: Parameters<Commands['setStatusIcon']>) => this.call('setStatusIcon', ...a);
  getPreferences = () => this.call('getPreferences');
  setPreferences = (...a: Parameters<Commands['setPreferences']>) => this.call('setPreferences', ...a);
  claimStartConnection = () => this.call('claimStartConnection');

  onStatusIconAction = (handler: (action: StatusIconAction) => void) => {
    this.m_iconListeners.add(handler);
    return () => {
      this.m_iconListeners.delete(handler);
    };
  };

  onImportOffered = (handler: () => void) => {
    this.m_offerListeners.add(handler);
    return () => {
      this.m_offerListeners.delete(handler);
    };
  };
}

/** A storage in memory, like the web view's local storage. */
export class MemoryStorage {
  readonly items = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.items.set(k, v);
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}
