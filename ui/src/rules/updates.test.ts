import { describe, expect, it } from 'vitest';
import type { UpdatePhase } from '../ipc';
import { INITIAL_VIEW, UPDATES_UNAVAILABLE, downloadLine, popoverTexts, updateActions } from './updates';

describe('downloadLine', () => {
  it('shows both figures when the size is known', () => {
    expect(downloadLine({ received: 10485760, total: 52428800 })).toBe('Загружаем: 10,0 МБ из 50,0 МБ');
  });

  it('shows only what arrived when the size is unknown', () => {
    expect(downloadLine({ received: 10485760, total: null })).toBe('Загружаем: 10,0 МБ');
  });
});

describe('updateActions', () => {
  // download, install, cancel download, check, later
  it.each([
    ['idle', [false, false, false, true, true]],
    ['disabled', [false, false, false, true, true]],
    ['checking', [false, false, false, true, true]],
    ['current', [false, false, false, true, true]],
    ['available', [true, false, false, true, true]],
    ['downloading', [false, false, true, false, true]],
    ['ready', [false, true, false, false, true]],
    ['installing', [false, false, false, false, false]],
  ] as const)('%s', (phase, expected) => {
    const a = updateActions({ ...INITIAL_VIEW, phase: phase as UpdatePhase });
    expect([a.download, a.install, a.cancelDownload, a.check, a.later]).toEqual(expected);
  });
});

describe('popoverTexts', () => {
  const enabled = { ...INITIAL_VIEW, enabled: true };
  it.each([
    [
      'unavailable says only that, whatever the phase',
      { ...INITIAL_VIEW, phase: 'current' as const },
      '',
      UPDATES_UNAVAILABLE,
      null,
    ],
    ['unavailable with a failure keeps the failure', INITIAL_VIEW, 'Сбой', UPDATES_UNAVAILABLE, 'Сбой'],
    ['up to date', { ...enabled, phase: 'current' as const }, '', 'У вас актуальная версия.', null],
    ['a failed check is not also "up to date"', { ...enabled, phase: 'current' as const }, 'Сбой', null, 'Сбой'],
    [
      'the view error comes before the local one',
      { ...enabled, phase: 'available' as const, error: 'Канал недоступен' },
      'Сбой',
      null,
      'Канал недоступен',
    ],
    [
      'a failed install keeps the downloaded package',
      { ...enabled, phase: 'ready' as const },
      'Сбой',
      'Пакет скачан, подпись проверена. Настройки и подписка сохранятся.',
      'Сбой',
    ],
    ['checking', { ...enabled, phase: 'checking' as const }, '', 'Проверяем обновления…', null],
  ])('%s', (_case, view, localError, status, alert) => {
    expect(popoverTexts(view, localError)).toEqual({ status, alert });
  });
});
