import { describe, expect, it } from 'vitest';
import type { UpdatePhase } from '../ipc';
import { INITIAL_VIEW, downloadLine, updateActions } from './updates';

describe('downloadLine', () => {
  it('shows both figures when the size is known', () => {
    expect(downloadLine({ received: 10485760, total: 52428800 })).toBe('Загружаем: 10.0 МБ из 50.0 МБ');
  });

  it('shows only what arrived when the size is unknown', () => {
    expect(downloadLine({ received: 10485760, total: null })).toBe('Загружаем: 10.0 МБ');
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
