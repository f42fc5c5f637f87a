import { describe, expect, it } from 'vitest';
import type { NodeResult } from '../ipc';
import { byLatency, latencyTier, resultTier } from './latency';

const result = (serverId: string, state: NodeResult['state'], latencyMs: number | null): NodeResult => ({
  serverId,
  state,
  latencyMs,
  checkedAt: 1,
});

describe('latencyTier', () => {
  it.each([
    [0, 'fast'],
    [115, 'fast'],
    [299, 'fast'],
    [300, 'medium'],
    [799, 'medium'],
    [800, 'slow'],
    [1466, 'slow'],
  ] as const)('%d ms is %s', (ms, tier) => {
    expect(latencyTier(ms)).toBe(tier);
  });

  it('names only reachable results with a latency', () => {
    expect(resultTier(result('a', 'reachable', 115))).toEqual({ tier: 'fast', word: 'быстро' });
    expect(resultTier(result('a', 'reachable', 1466))).toEqual({ tier: 'slow', word: 'медленно' });
    expect(resultTier(result('a', 'no_response', null))).toBeNull();
    expect(resultTier(result('a', 'reachable', null))).toBeNull();
    expect(resultTier(undefined)).toBeNull();
  });
});

describe('byLatency', () => {
  it('puts the fastest first and keeps the order of the rest', () => {
    const servers = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, name: id, protocol: 'Hysteria2' }));
    const results = new Map(
      [
        result('a', 'no_response', null),
        result('b', 'reachable', 900),
        result('c', 'error', null),
        result('d', 'reachable', 120),
        result('e', 'reachable', 900),
      ].map((r) => [r.serverId, r]),
    );
    expect(byLatency(servers, results).map((s) => s.id)).toEqual(['d', 'b', 'e', 'a', 'c']);
  });
});
