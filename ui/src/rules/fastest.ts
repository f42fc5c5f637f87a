// "Выбрать самый быстрый": which server a finished node-check run found
// fastest, or why there is none to choose now.
import type { CheckStatus, SubscriptionServer } from '../ipc';
import { FASTEST_TEXTS as T } from '../texts';

export interface FastestInputs {
  servers: readonly SubscriptionServer[];
  selectedServerId: string | null;
  nodeChecks: CheckStatus;
  connected: boolean;
  /** Another action runs (connecting, a subscription request, an install). */
  busy: boolean;
}

export type FastestChoice =
  { available: true; server: SubscriptionServer; latencyMs: number } | { available: false; reason: string };

/**
 * The reachable server with the lowest latency; on a tie the one listed
 * first. Unavailable while connected, during a run, before any run, when no
 * server answered, and when the fastest one is already selected.
 */
export function fastestServer(s: FastestInputs): FastestChoice {
  if (s.connected) return { available: false, reason: T.connected };
  if (s.nodeChecks.running) return { available: false, reason: T.running };
  const latency = new Map<string, number>();
  for (const result of s.nodeChecks.results)
    if (result.state === 'reachable' && result.latencyMs !== null) latency.set(result.serverId, result.latencyMs);
  const checked = s.nodeChecks.results.some((r) => r.state !== 'queued' && r.state !== 'cancelled');
  let best: { server: SubscriptionServer; latencyMs: number } | null = null;
  for (const server of s.servers) {
    const ms = latency.get(server.id);
    if (ms !== undefined && (best === null || ms < best.latencyMs)) best = { server, latencyMs: ms };
  }
  if (best === null) return { available: false, reason: checked ? T.noneReachable : T.notChecked };
  if (best.server.id === s.selectedServerId) return { available: false, reason: T.alreadySelected };
  if (s.busy) return { available: false, reason: T.busy };
  return { available: true, ...best };
}
