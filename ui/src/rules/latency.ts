// How fast a reachable server answered, in three tiers that the list shows as
// a colour and names in words for screen readers, and the list's order by it.
import type { NodeResult, SubscriptionServer } from '../ipc';

export type LatencyTier = 'fast' | 'medium' | 'slow';

/** Upper bounds (exclusive) of the fast and medium tiers, in milliseconds. */
export const FAST_BELOW_MS = 300;
export const MEDIUM_BELOW_MS = 800;

const WORDS: Record<LatencyTier, string> = {
  fast: 'быстро',
  medium: 'средне',
  slow: 'медленно',
};

export function latencyTier(latencyMs: number): LatencyTier {
  if (latencyMs < FAST_BELOW_MS) return 'fast';
  return latencyMs < MEDIUM_BELOW_MS ? 'medium' : 'slow';
}

/** The tier of a result, or null when it carries no latency. */
export function resultTier(result: NodeResult | undefined): { tier: LatencyTier; word: string } | null {
  if (result?.state !== 'reachable' || result.latencyMs == null) return null;
  const tier = latencyTier(result.latencyMs);
  return { tier, word: WORDS[tier] };
}

/** Whether some result has a latency to sort by. */
export function hasLatencies(results: readonly NodeResult[]): boolean {
  return results.some((r) => resultTier(r) !== null);
}

/**
 * The servers with the fastest first; servers without a latency keep their
 * order after them. The sort is stable, so equal latencies keep theirs too.
 */
export function byLatency(
  servers: readonly SubscriptionServer[],
  results: ReadonlyMap<string, NodeResult>,
): SubscriptionServer[] {
  const latency = (s: SubscriptionServer) => {
    const r = results.get(s.id);
    return resultTier(r) ? r!.latencyMs! : Number.POSITIVE_INFINITY;
  };
  return [...servers].sort((a, b) => latency(a) - latency(b));
}
