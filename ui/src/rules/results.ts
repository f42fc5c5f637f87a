import type { NodeResult, SubscriptionServer } from '../ipc';

/** The results that still belong to a server of the list; a new list keeps what it can. */
export function resultsFor(results: readonly NodeResult[], servers: readonly SubscriptionServer[]): NodeResult[] {
  const ids = new Set(servers.map((s) => s.id));
  return results.filter((r) => ids.has(r.serverId));
}
