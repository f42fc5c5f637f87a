import { describe, expect, it } from 'vitest';
import type { SubscriptionUsage, UsageInfo } from '../ipc';
import {
  formatBytes,
  lastRefreshLine,
  refreshDueAt,
  russianDate,
  russianDateTime,
  usageSummary,
  usageView,
} from './usage';

const KIB = 1024;
const MIB = 1024 * KIB;
const GIB = 1024 * MIB;
const TIB = 1024 * GIB;

describe('formatBytes', () => {
  it.each([
    [0, '0 Б'],
    [1, '1 Б'],
    [1023, '1023 Б'],
    [KIB, '1 КБ'],
    [1536, '1,5 КБ'],
    [999 * MIB, '999 МБ'],
    [GIB, '1 ГБ'],
    [10 * GIB, '10 ГБ'],
    [7 * GIB + 40 * MIB, '7,0 ГБ'],
    [1.5 * TIB, '1,5 ТБ'],
    [2.25 * GIB, '2,3 ГБ'],
    // Binary units: a decimal gigabyte is less than a binary one.
    [1e9, '953,7 МБ'],
    // Rounding up to 1024 of a unit is 1,0 of the next one.
    [1023.96 * MIB, '1,0 ГБ'],
    [1024 * TIB, '1 ПБ'],
    [5000 * 1024 * TIB, '5000 ПБ'],
    [-5, '0 Б'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('russianDate', () => {
  // Local noon, so that the machine's time zone cannot move the day.
  it.each([
    [0, '15 января 2027'],
    [1, '15 февраля 2027'],
    [2, '15 марта 2027'],
    [3, '15 апреля 2027'],
    [4, '15 мая 2027'],
    [5, '15 июня 2027'],
    [6, '15 июля 2027'],
    [7, '15 августа 2027'],
    [8, '15 сентября 2027'],
    [9, '15 октября 2027'],
    [10, '15 ноября 2027'],
    [11, '15 декабря 2027'],
  ])('month %d → %s', (month, text) => {
    expect(russianDate(new Date(2027, month, 15, 12).getTime())).toBe(text);
  });

  it('writes the first and last day and the time with two digits', () => {
    expect(russianDate(new Date(2028, 1, 29, 0, 0).getTime())).toBe('29 февраля 2028');
    expect(russianDateTime(new Date(2027, 0, 1, 9, 5).getTime())).toBe('1 января 2027 в 09:05');
    expect(russianDateTime(new Date(2027, 11, 31, 23, 59).getTime())).toBe('31 декабря 2027 в 23:59');
  });
});

const NOW = new Date(2027, 0, 3, 12).getTime();
const seconds = (ms: number) => Math.floor(ms / 1000);
const DAY = 24 * 60 * 60 * 1000;

function usage(patch: Partial<SubscriptionUsage>): SubscriptionUsage {
  return { upload: 0, download: 0, total: 0, expire: null, ...patch };
}

describe('usageView', () => {
  it.each<[string, Partial<SubscriptionUsage>, string, string, string | null, boolean]>([
    [
      'plenty left',
      { upload: GIB, download: 2 * GIB, total: 10 * GIB },
      'Осталось 7 ГБ из 10 ГБ',
      'Использовано 3 ГБ',
      null,
      false,
    ],
    ['no limit', { download: 3 * GIB + 512 * MIB }, 'Без ограничения', 'Использовано 3,5 ГБ', null, false],
    [
      'just over a tenth left',
      { download: 9 * GIB - 1, total: 10 * GIB },
      'Осталось 1,0 ГБ из 10 ГБ',
      'Использовано 9,0 ГБ',
      null,
      false,
    ],
    [
      'under a tenth left',
      { download: 9 * GIB + MIB, total: 10 * GIB },
      'Осталось 1023 МБ из 10 ГБ',
      'Использовано 9,0 ГБ',
      null,
      true,
    ],
    [
      'used past the limit',
      { upload: 6 * GIB, download: 6 * GIB, total: 10 * GIB },
      'Осталось 0 Б из 10 ГБ',
      'Использовано 12 ГБ',
      null,
      true,
    ],
    [
      'a far expiry',
      { expire: seconds(new Date(2027, 2, 15, 12).getTime()) },
      'Без ограничения',
      'Использовано 0 Б',
      'до 15 марта 2027',
      false,
    ],
    [
      'four days left',
      { expire: seconds(NOW + 4 * DAY) },
      'Без ограничения',
      'Использовано 0 Б',
      'до 7 января 2027',
      false,
    ],
    [
      'under three days left',
      { expire: seconds(NOW + 3 * DAY - 60_000) },
      'Без ограничения',
      'Использовано 0 Б',
      'до 6 января 2027',
      true,
    ],
    [
      'expired',
      { total: 10 * GIB, expire: seconds(NOW - 1000) },
      'Осталось 10 ГБ из 10 ГБ',
      'Использовано 0 Б',
      'Подписка истекла',
      true,
    ],
    [
      'expiring this very second',
      { expire: seconds(NOW) },
      'Без ограничения',
      'Использовано 0 Б',
      'Подписка истекла',
      true,
    ],
  ])('%s', (_, patch, traffic, used, term, warning) => {
    const view = usageView(usage(patch), NOW);
    expect(view).toMatchObject({ traffic, used, term, warning });
    expect(view.expired).toBe(term === 'Подписка истекла');
  });
});

describe('usageSummary', () => {
  it.each<[Partial<SubscriptionUsage>, string]>([
    [
      { download: 3 * GIB, total: 10 * GIB, expire: seconds(new Date(2027, 2, 15, 12).getTime()) },
      'Осталось 7 ГБ из 10 ГБ · до 15 марта 2027',
    ],
    [{ download: 3 * GIB }, 'Без ограничения'],
    [{ total: 10 * GIB, expire: seconds(NOW - 1) }, 'Подписка истекла'],
  ])('%o → %s', (patch, text) => {
    expect(usageSummary(usage(patch), NOW)).toBe(text);
  });
});

describe('refresh times', () => {
  const info: UsageInfo = {
    usage: null,
    refreshedAt: seconds(new Date(2027, 0, 3, 6, 5).getTime()),
    refreshIntervalSeconds: 3600,
  };

  it('is due one interval after the last download', () => {
    expect(refreshDueAt(info)).toBe((info.refreshedAt + 3600) * 1000);
  });

  it('says when the list was last fetched, and that an automatic refresh failed', () => {
    expect(lastRefreshLine(info, false)).toBe('Список серверов обновлён 3 января 2027 в 06:05.');
    expect(lastRefreshLine(info, true)).toBe(
      'Автоматическое обновление не удалось. Список серверов обновлён 3 января 2027 в 06:05.',
    );
  });
});
