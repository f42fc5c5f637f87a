import { describe, expect, it } from 'vitest';
import type { Diagnostics } from '../ipc';
import { DIAGNOSTICS_TEXTS, DIAGNOSTICS_WORDS, JOURNAL_EVENTS } from '../texts';
import {
  detailText,
  diagnosticsReport,
  eventLabel,
  installationLines,
  recordMessage,
  routingWord,
} from './diagnostics';

const DIAGNOSTICS: Diagnostics = {
  version: '0.2.16',
  controllerServing: true,
  controllerPresent: true,
  xrayPresent: false,
  singBoxPresent: true,
  routingMode: 'system-singbox',
  connected: true,
  message: 'Связь нестабильна — VPN остаётся включён',
  records: [
    { ts: 1_700_000_060, event: 'stopped', server: '🇫🇮 Финляндия' },
    {
      ts: 1_700_000_030,
      event: 'startup-probe',
      server: '🇫🇮 — Финляндия',
      gstatic: true,
      cloudflare: false,
      detail: 'attempt=1',
    },
    { ts: 1_700_000_000, event: 'something-new', server: 'Неизвестный сервер' },
  ],
};

describe('journal records in words', () => {
  it('names every event the journal writes, and keeps an unknown one as it is', () => {
    for (const event of [
      'started',
      'stopped',
      'startup-probe',
      'startup-degraded',
      'probe',
      'recovered',
      'probe-failed',
      'connection-degraded',
      'watchdog-error',
    ])
      expect(JOURNAL_EVENTS[event], event).toBeTruthy();
    expect(eventLabel('something-new')).toBe('something-new');
  });

  it.each([
    [{ ts: 0, event: 'started', server: 'x' }, ''],
    [{ ts: 0, event: 'probe', server: 'x', gstatic: true, cloudflare: true }, 'ответили проверочные сайты: 2 из 2'],
    [
      {
        ts: 0,
        event: 'probe-failed',
        server: 'x',
        gstatic: false,
        cloudflare: false,
        detail: 'consecutive_failures=2',
      },
      'ответили проверочные сайты: 0 из 2 · неудачных проверок подряд: 2',
    ],
    [{ ts: 0, event: 'startup-probe', server: 'x', detail: 'attempt=3' }, 'попытка: 3'],
    [{ ts: 0, event: 'watchdog-error', server: 'x', detail: 'почему' }, 'почему'],
  ])('%j says "%s"', (record, message) => {
    expect(recordMessage(record)).toBe(message);
  });

  it.each([
    ['attempt=1', 'попытка: 1'],
    ['consecutive_failures=1', 'неудачных проверок подряд: 1'],
    ['attempt=2 consecutive_failures=1', 'попытка: 2, неудачных проверок подряд: 1'],
    ['retries=4', 'retries=4'],
    ['attempt=2 unknown=1', 'попытка: 2, unknown=1'],
    ['статус: нет ответа = ошибка', 'статус: нет ответа = ошибка'],
  ])('the detail "%s" reads "%s"', (detail, text) => {
    expect(detailText(detail)).toBe(text);
  });

  // Every word the application writes: the routing-mode file's words and the
  // keys of the journal's details. None may reach the user as it is.
  it.each(['system', 'system-singbox', 'selected', 'selected-xhttp', 'bypass', 'bypass-xhttp'])(
    'the routing word "%s" has Russian words',
    (mode) => {
      expect(routingWord(mode)).toMatch(/[а-яё]/i);
    },
  );

  it.each(['attempt', 'consecutive_failures'])('the detail key "%s" has Russian words', (key) => {
    expect(DIAGNOSTICS_WORDS.detailKeys[key]).toMatch(/^[а-яё ]+$/i);
  });
});

describe('the installation in words', () => {
  it('says what is there and what is not, and an unknown connection state as such', () => {
    const lines = Object.fromEntries(installationLines(DIAGNOSTICS, 'Весь компьютер').map((l) => [l.label, l.value]));
    expect(lines).toMatchObject({
      Версия: '0.2.16',
      'Системный контроллер': 'работает для этого приложения',
      'Ядро Xray': 'нет',
      'Ядро sing-box': 'есть',
      Маршрутизация: 'Весь компьютер',
      'Режим последнего подключения': 'Весь компьютер (sing-box)',
      Подключение: 'VPN включён',
    });
    const unknown = installationLines(
      { ...DIAGNOSTICS, connected: null, routingMode: null, controllerServing: false },
      'x',
    );
    expect(unknown.find((l) => l.label === 'Подключение')?.value).toBe(DIAGNOSTICS_TEXTS.unknown);
    expect(unknown.find((l) => l.label === 'Режим последнего подключения')?.value).toBe(DIAGNOSTICS_TEXTS.noSession);
    expect(unknown.find((l) => l.label === 'Системный контроллер')?.value).toBe('не запущен');
  });
});

describe('the report', () => {
  it('lists the state, then the records newest first, one a line', () => {
    const report = diagnosticsReport(DIAGNOSTICS, 'Весь компьютер', 1_700_000_100_000);
    const lines = report.split('\n');
    expect(lines[0]).toBe('Отчёт Tovalk VPN');
    expect(lines).toContain('Ядро Xray: нет');
    expect(lines).toContain('Режим последнего подключения: Весь компьютер (sing-box)');
    expect(lines).toContain('Сообщение: Связь нестабильна — VPN остаётся включён');
    const journal = lines.slice(lines.indexOf('Журнал связи (новые сверху):') + 1).filter(Boolean);
    expect(report).not.toMatch(/[\u{1F1E6}-\u{1F1FF}]/u);
    expect(report).not.toMatch(/selected|system|bypass|attempt|consecutive_failures/);
    expect(journal.map((l) => l.split(' · ').slice(1, 3))).toEqual([
      ['VPN выключен', 'Финляндия'],
      ['Проверка после включения', 'Финляндия'],
      ['something-new', 'Неизвестный сервер'],
    ]);
    expect(journal[1]).toMatch(/ · ответили проверочные сайты: 1 из 2 · попытка: 1$/);
    expect(report.endsWith('\n')).toBe(true);
  });

  it('says that the journal is empty', () => {
    expect(diagnosticsReport({ ...DIAGNOSTICS, records: [] }, 'x', 0)).toContain(
      'Журнал связи (новые сверху):\nЖурнал пуст.\n',
    );
  });
});
