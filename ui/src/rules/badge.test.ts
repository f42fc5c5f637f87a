import { describe, expect, it } from 'vitest';
import type { NodeResult } from '../ipc';
import { abandoned, finishedCount, nodeBadge } from './badge';
import { localTime } from './format';

const NOW = 1_760_000_000_000;
const result = (state: NodeResult['state'], extra: Partial<NodeResult> = {}): NodeResult => ({
  serverId: 'server-1',
  state,
  latencyMs: null,
  checkedAt: null,
  ...extra,
});

describe('nodeBadge labels', () => {
  it.each([
    ['reachable', result('reachable', { latencyMs: 84, checkedAt: NOW }), '84 мс'],
    ['checking', result('checking'), 'Проверяем…'],
    ['queued', result('queued'), 'В очереди'],
    ['cancelled', result('cancelled'), 'Не проверено'],
    ['never checked', undefined, 'Не проверено'],
    ['error', result('error', { checkedAt: NOW }), 'Ошибка проверки'],
    ['no response', result('no_response', { checkedAt: NOW }), 'Нет ответа'],
  ])('%s', (_case, r, label) => {
    expect(nodeBadge(r, NOW).label).toBe(label);
  });
});

describe('nodeBadge staleness', () => {
  it.each([
    ['checked just now', 0, false],
    ['exactly five minutes ago', 300, false],
    ['301 seconds ago', 301, true],
    ['an hour ago', 3600, true],
  ])('%s', (_case, secondsAgo, stale) => {
    const r = result('reachable', { latencyMs: 120, checkedAt: NOW - secondsAgo * 1000 });
    expect(nodeBadge(r, NOW).stale).toBe(stale);
  });

  it('is never stale without a check time', () => {
    expect(nodeBadge(result('cancelled'), NOW).stale).toBe(false);
    expect(nodeBadge(undefined, NOW).stale).toBe(false);
  });
});

describe('nodeBadge tooltips', () => {
  it('explains a reachable result and adds the local time of the check', () => {
    const tooltip = nodeBadge(result('reachable', { latencyMs: 5, checkedAt: NOW }), NOW).tooltip;
    expect(tooltip).toBe(
      'HTTPS-запрос через этот сервер прошёл. Это задержка запроса, а не ICMP-пинг и не проверка скорости.' +
        ` Проверено в ${localTime(NOW)}.`,
    );
  });

  it.each([
    [
      'no_response',
      'Проверка через сервер не прошла. Причина может быть в сети, сервере или доступности проверочных сайтов.',
    ],
    ['error', 'Не удалось запустить проверку профиля. Это не означает, что сервер недоступен.'],
    ['queued', 'Нажмите «Проверить все», чтобы проверить подключение через каждый сервер.'],
    ['cancelled', 'Нажмите «Проверить все», чтобы проверить подключение через каждый сервер.'],
  ] as const)('%s without a check time', (state, tooltip) => {
    expect(nodeBadge(result(state), NOW).tooltip).toBe(tooltip);
  });
});

describe('run progress', () => {
  const results = [
    result('reachable', { latencyMs: 40, checkedAt: NOW }),
    result('checking'),
    result('queued'),
    result('no_response', { checkedAt: NOW }),
    result('cancelled'),
  ];

  it('counts everything that left queued and checking', () => {
    expect(finishedCount(results)).toBe(3);
  });

  it('turns only unfinished results into cancelled after a failed run', () => {
    expect(abandoned(results).map((r) => r.state)).toEqual([
      'reachable',
      'cancelled',
      'cancelled',
      'no_response',
      'cancelled',
    ]);
    expect(abandoned(results)[0]).toEqual(results[0]);
  });
});
