import type { NodeResult, SubscriptionServer } from '../ipc';

/**
 * The results that still belong to a server of the new list. Ids are
 * positions, so a new list may give an id to another server: a result stays
 * only where the id still names a server of the same name and protocol.
 */
export function resultsFor(
  results: readonly NodeResult[],
  before: readonly SubscriptionServer[],
  after: readonly SubscriptionServer[],
): NodeResult[] {
  const checked = new Map(before.map((s) => [s.id, s]));
  const same = new Set(
    after
      .filter((s) => {
        const old = checked.get(s.id);
        return old !== undefined && old.name === s.name && old.protocol === s.protocol;
      })
      .map((s) => s.id),
  );
  return results.filter((r) => same.has(r.serverId));
}
