// Derived values of the connection screen, computed from the page state so
// that no component keeps a copy that could fall out of step.
import type { RoutingMode, SubscriptionServer, SubscriptionSummary, VpnStatus } from '../ipc';

export const PROTOCOL_FILTERS = ['Все', 'Reality', 'XHTTP', 'Hysteria2'] as const;
export type ProtocolFilter = (typeof PROTOCOL_FILTERS)[number];

export function selectedServer(summary: SubscriptionSummary): SubscriptionServer | null {
  return summary.servers.find((s) => s.id === summary.selectedServerId) ?? null;
}

export function isDegraded(status: VpnStatus): boolean {
  return status.connected && (status.message.includes('нестабильна') || status.message.includes('Проверка'));
}

/** What the connect button runs now. */
export type ConnectionOperation = 'idle' | 'connecting' | 'disconnecting';

export interface LockInputs {
  connected: boolean;
  /** A connect or a disconnect runs. */
  connecting: boolean;
  subscriptionBusy: boolean;
  installing: boolean;
  nodeChecksRunning: boolean;
}

export function isLocked(s: LockInputs): boolean {
  return s.connected || s.connecting || s.subscriptionBusy || s.installing || s.nodeChecksRunning;
}

export interface PillInputs {
  statusError: string;
  operation: ConnectionOperation;
  status: VpnStatus;
  /** A status answer has arrived since the page opened. */
  statusKnown: boolean;
}

export const STATUS_LOADING = 'Проверяем статус…';
export const CARD_LOADING = 'Проверяем подключение…';
export const SUBSCRIPTION_LOADING = 'Загружаем подписку…';

export function statusPill(s: PillInputs): { text: string; tone: '' | 'connected' | 'degraded' } {
  const degraded = isDegraded(s.status);
  const tone = degraded ? 'degraded' : s.status.connected ? 'connected' : '';
  if (s.statusError) return { text: 'Статус неизвестен', tone };
  if (!s.statusKnown) return { text: STATUS_LOADING, tone };
  if (s.operation === 'connecting') return { text: 'Подключение…', tone };
  if (s.operation === 'disconnecting') return { text: 'Отключение…', tone };
  if (degraded) return { text: 'Связь нестабильна', tone };
  if (s.status.connected) return { text: 'Подключено', tone };
  return { text: 'Не подключено', tone };
}

export function cardCaption(status: VpnStatus): string {
  if (isDegraded(status)) return 'Туннель включён · проверяем связь';
  return status.connected ? 'VPN включён' : 'Готовы к подключению';
}

export interface ConnectInputs extends LockInputs {
  /** A subscription request that may bring another list runs: any but storing a selection. */
  updatingServers: boolean;
  hasServer: boolean;
  mode: RoutingMode;
  selectionSize: number;
}

function needsApplications(s: ConnectInputs): boolean {
  return s.mode !== 'system' && s.selectionSize === 0;
}

/** The situations in which the connect button does nothing (and is disabled). */
export function connectBlocked(s: ConnectInputs): boolean {
  return (
    s.nodeChecksRunning ||
    s.installing ||
    s.connecting ||
    s.subscriptionBusy ||
    !s.hasServer ||
    (!s.connected && needsApplications(s))
  );
}

/** Why "Подключить" waits during a node check: in the card's line, and in full as its tooltip. */
export const CONNECT_WAITS_FOR_CHECK = {
  short: 'подключение после проверки',
  full: 'Идёт проверка серверов. Подключиться можно после неё — или остановите её кнопкой «Остановить проверку».',
} as const;

/** Why the connect button does nothing now, when the reason is not in its label. */
export function connectWaitReason(s: ConnectInputs): typeof CONNECT_WAITS_FOR_CHECK | null {
  const labelSaysIt = s.connecting || s.updatingServers || !s.hasServer;
  return s.nodeChecksRunning && !labelSaysIt ? CONNECT_WAITS_FOR_CHECK : null;
}

export function connectLabel(s: ConnectInputs): string {
  if (s.updatingServers) return 'Обновляю серверы…';
  if (s.connecting) return 'Подождите…';
  if (s.connected) return 'Отключить';
  if (!s.hasServer) return 'Сначала добавьте подписку';
  return needsApplications(s) ? 'Выберите приложения' : 'Подключить';
}

export function visibleServers(
  servers: readonly SubscriptionServer[],
  search: string,
  filter: ProtocolFilter,
): SubscriptionServer[] {
  const needle = search.toLowerCase();
  return servers.filter(
    (s) => s.name.toLowerCase().includes(needle) && (filter === 'Все' || s.protocol.includes(filter)),
  );
}

export function protocolTone(protocol: string): '' | 'hy2' | 'xhttp' {
  if (protocol === 'Hysteria2') return 'hy2';
  return protocol.includes('XHTTP') ? 'xhttp' : '';
}
