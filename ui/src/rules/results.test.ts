import { describe, expect, it } from 'vitest';
import type { NodeResult, SubscriptionServer } from '../ipc';
import { resultsFor } from './results';

const server = (id: string, name: string, protocol = 'Hysteria2'): SubscriptionServer => ({ id, name, protocol });
const reachable = (serverId: string): NodeResult => ({ serverId, state: 'reachable', latencyMs: 42, checkedAt: 1 });

const CHECKED = [
  server('server-1', 'Сингапур'),
  server('server-2', 'Германия'),
  server('server-3', 'Япония', 'VLESS Reality'),
];
const RESULTS = CHECKED.map((s) => reachable(s.id));

describe('resultsFor', () => {
  it.each([
    ['an unchanged list keeps every result', CHECKED, ['server-1', 'server-2', 'server-3']],
    ['a server that is gone loses its result', CHECKED.slice(0, 2), ['server-1', 'server-2']],
    [
      'an id that names another server loses it',
      [server('server-1', 'Нидерланды'), CHECKED[1]!, server('server-3', 'Япония', 'Hysteria2')],
      ['server-2'],
    ],
    [
      'a server that moved to another id loses it',
      [CHECKED[1]!, CHECKED[0]!].map((s, i) => ({ ...s, id: `server-${i + 1}` })),
      [],
    ],
    ['a new list of other servers keeps nothing', [server('server-1', 'Финляндия'), server('server-2', 'Польша')], []],
  ])('%s', (_, after, kept) => {
    expect(resultsFor(RESULTS, CHECKED, after).map((r) => r.serverId)).toEqual(kept);
  });
});
