// The provider's word on the subscription, the way the page says it: traffic
// in binary units with a Russian decimal comma, dates with the month's name,
// and when to warn.
import type { SubscriptionUsage, UsageInfo } from '../ipc';

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ', 'ПБ'];
const MONTHS = [
  'января',
  'февраля',
  'марта',
  'апреля',
  'мая',
  'июня',
  'июля',
  'августа',
  'сентября',
  'октября',
  'ноября',
  'декабря',
];

/** Under this share of the traffic left, or this many days, the section warns. */
export const LOW_TRAFFIC_SHARE = 0.1;
export const LOW_DAYS = 3;
const DAY_MS = 24 * 60 * 60 * 1000;

export const UNLIMITED = 'Без ограничения';
export const EXPIRED = 'Подписка истекла';

/**
 * Bytes in the largest binary unit that leaves at least 1: whole amounts
 * without a fraction ("10 ГБ"), others with one digit after a comma ("7,0 ГБ").
 */
export function formatBytes(bytes: number): string {
  let unit = 0;
  let value = Math.max(0, bytes);
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  if (Number.isInteger(value)) return `${value} ${UNITS[unit]}`;
  let rounded = Math.round(value * 10) / 10;
  // 1023,96 МБ would round to "1024,0 МБ": that is the next unit's 1,0.
  if (rounded >= 1024 && unit < UNITS.length - 1) {
    unit++;
    rounded = Math.round((value / 1024) * 10) / 10;
  }
  return `${rounded.toFixed(1).replace('.', ',')} ${UNITS[unit]}`;
}

/** "15 марта 2027", in local time. */
export function russianDate(epochMs: number): string {
  const date = new Date(epochMs);
  return `${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

/** "15 марта 2027 в 09:05", in local time. */
export function russianDateTime(epochMs: number): string {
  const date = new Date(epochMs);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${russianDate(epochMs)} в ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export interface UsageView {
  /** "Осталось 7,0 ГБ из 10 ГБ" or "Без ограничения". */
  traffic: string;
  /** "Использовано 3,0 ГБ". */
  used: string;
  /** "до 15 марта 2027", "Подписка истекла", or nothing without an expiry. */
  term: string | null;
  expired: boolean;
  /** Little traffic or few days left (or none). */
  warning: boolean;
}

export function usageView(usage: SubscriptionUsage, nowMs: number): UsageView {
  const used = usage.upload + usage.download;
  const limited = usage.total > 0;
  const left = Math.max(0, usage.total - used);
  const expired = usage.expire !== null && usage.expire * 1000 <= nowMs;
  const fewDays = usage.expire !== null && usage.expire * 1000 - nowMs < LOW_DAYS * DAY_MS;
  const lowTraffic = limited && left < usage.total * LOW_TRAFFIC_SHARE;
  return {
    traffic: limited ? `Осталось ${formatBytes(left)} из ${formatBytes(usage.total)}` : UNLIMITED,
    used: `Использовано ${formatBytes(used)}`,
    term: usage.expire === null ? null : expired ? EXPIRED : `до ${russianDate(usage.expire * 1000)}`,
    expired,
    warning: expired || fewDays || lowTraffic,
  };
}

/** The connection card's one line: traffic and term, or only that it has expired. */
export function usageSummary(usage: SubscriptionUsage, nowMs: number): string {
  const view = usageView(usage, nowMs);
  if (view.expired) return EXPIRED;
  return view.term ? `${view.traffic} · ${view.term}` : view.traffic;
}

/** When the list is due to be fetched again (ms since the epoch). */
export function refreshDueAt(info: UsageInfo): number {
  return (info.refreshedAt + info.refreshIntervalSeconds) * 1000;
}

/** The quiet line under the subscription: when the list was last fetched. */
export function lastRefreshLine(info: UsageInfo, autoRefreshFailed: boolean): string {
  const when = `Список серверов обновлён ${russianDateTime(info.refreshedAt * 1000)}`;
  return autoRefreshFailed ? `Автоматическое обновление не удалось. ${when}.` : `${when}.`;
}
