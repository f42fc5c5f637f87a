import { describe, expect, it } from 'vitest';
import type { NodeResult, SubscriptionServer } from '../ipc';
import { FASTEST_TEXTS } from '../texts';
import { fastestServer, type FastestInputs } from './fastest';

const SERVERS: SubscriptionServer[] = ['a', 'b', 'c', 'd'].map((id) => ({
  id,
  name: `Сервер ${id}`,
  protocol: 'Hysteria2',
}));

const reachable = (serverId: string, latencyMs: number): NodeResult => ({
  serverId,
  state: 'reachable',
  latencyMs,
  checkedAt: 1,
});
const failed = (serverId: string, state: NodeResult['state'] = 'no_response'): NodeResult => ({
  serverId,
  state,
  latencyMs: null,
  checkedAt: 1,
});

function inputs(results: NodeResult[], patch: Partial<FastestInputs> = {}): FastestInputs {
  return {
    servers: SERVERS,
    selectedServerId: 'a',
    nodeChecks: { running: false, results },
    connected: false,
    busy: false,
    ...patch,
  };
}

describe('fastestServer', () => {
  it.each([
    ['the lowest latency', [reachable('a', 90), reachable('b', 40), reachable('c', 70)], 'b'],
    ['a tie goes to the server listed first', [reachable('d', 40), reachable('c', 40), reachable('b', 80)], 'c'],
    ['servers that did not answer are passed over', [failed('b'), failed('c', 'error'), reachable('d', 300)], 'd'],
    ['a result for a server no longer listed is ignored', [reachable('gone', 1), reachable('c', 50)], 'c'],
  ])('%s', (_, results, expected) => {
    const choice = fastestServer(inputs(results));
    expect(choice.available && choice.server.id).toBe(expected);
  });

  it.each([
    ['while connected', inputs([reachable('b', 10)], { connected: true }), FASTEST_TEXTS.connected],
    [
      'during a run',
      { ...inputs([reachable('b', 10)]), nodeChecks: { running: true, results: [reachable('b', 10)] } },
      FASTEST_TEXTS.running,
    ],
    ['before any run', inputs([]), FASTEST_TEXTS.notChecked],
    [
      'after a run that was stopped before any check',
      inputs([failed('a', 'cancelled'), failed('b', 'cancelled')]),
      FASTEST_TEXTS.notChecked,
    ],
    [
      'when nothing answered',
      inputs([failed('a'), failed('b', 'error'), failed('c', 'cancelled')]),
      FASTEST_TEXTS.noneReachable,
    ],
    [
      'when the fastest is the selected one',
      inputs([reachable('a', 10), reachable('b', 20)]),
      FASTEST_TEXTS.alreadySelected,
    ],
    ['while another action runs', inputs([reachable('b', 10)], { busy: true }), FASTEST_TEXTS.busy],
  ])('is unavailable %s, with the reason', (_, given, reason) => {
    expect(fastestServer(given)).toEqual({ available: false, reason });
  });
});
