import type { NodeResult } from '../ipc';
import { localTime } from './format';

/** A result checked longer ago than this asks to be checked again. */
export const STALE_AFTER_MS = 300_000;

export interface NodeBadge {
  label: string;
  tone: 'good' | 'busy' | 'idle' | 'bad';
  stale: boolean;
  tooltip: string;
}

const TOOLTIPS = {
  reachable: 'HTTPS-запрос через этот сервер прошёл. Это задержка запроса, а не ICMP-пинг и не проверка скорости.',
  no_response:
    'Проверка через сервер не прошла. Причина может быть в сети, сервере или доступности проверочных сайтов.',
  error: 'Не удалось запустить проверку профиля. Это не означает, что сервер недоступен.',
  other: 'Нажмите «Проверить все», чтобы проверить подключение через каждый сервер.',
};

function labelOf(result: NodeResult | undefined): Pick<NodeBadge, 'label' | 'tone'> {
  switch (result?.state) {
    case 'reachable':
      return { label: `${result.latencyMs ?? '—'} мс`, tone: 'good' };
    case 'checking':
      return { label: 'Проверяем…', tone: 'busy' };
    case 'queued':
      return { label: 'В очереди', tone: 'busy' };
    case undefined:
    case 'cancelled':
      return { label: 'Не проверено', tone: 'idle' };
    case 'error':
      return { label: 'Ошибка проверки', tone: 'bad' };
    default:
      return { label: 'Нет ответа', tone: 'bad' };
  }
}

function tooltipOf(result: NodeResult | undefined): string {
  const state = result?.state;
  const base = state === 'reachable' || state === 'no_response' || state === 'error' ? TOOLTIPS[state] : TOOLTIPS.other;
  const checkedAt = result?.checkedAt;
  return checkedAt == null ? base : `${base} Проверено в ${localTime(checkedAt)}.`;
}

/** A result checked longer ago than five minutes asks to be checked again. */
export function isStale(result: NodeResult | undefined, now: number): boolean {
  const checkedAt = result?.checkedAt;
  return checkedAt != null && now - checkedAt > STALE_AFTER_MS;
}

export function nodeBadge(result: NodeResult | undefined, now: number): NodeBadge {
  return {
    ...labelOf(result),
    stale: isStale(result, now),
    tooltip: tooltipOf(result),
  };
}

/** A run counts a result as done once it left "queued" and "checking". */
export function finishedCount(results: readonly NodeResult[]): number {
  return results.filter((r) => r.state !== 'queued' && r.state !== 'checking').length;
}

/** After a failed run nothing may stay "in progress": unfinished rows become unchecked. */
export function abandoned(results: readonly NodeResult[]): NodeResult[] {
  return results.map((r) =>
    r.state === 'queued' || r.state === 'checking' ? { ...r, state: 'cancelled', latencyMs: null } : r,
  );
}
