import { describe, expect, it } from 'vitest';
import { DIAGNOSTICS_NAV, DIAGNOSTICS_TEXTS, DIAGNOSTICS_TITLE, DIAGNOSTICS_WORDS, FASTEST_TEXTS } from './texts';

/** Every text of the module, functions called with sample values. */
function allTexts(): [string, string][] {
  const out: [string, string][] = [
    ['DIAGNOSTICS_NAV', DIAGNOSTICS_NAV],
    ['DIAGNOSTICS_TITLE', DIAGNOSTICS_TITLE],
  ];
  for (const [group, texts] of Object.entries({ DIAGNOSTICS_TEXTS, FASTEST_TEXTS, ...DIAGNOSTICS_WORDS }))
    for (const [key, value] of Object.entries(texts)) {
      const text = typeof value === 'function' ? (value as (...a: unknown[]) => string)('США', 42) : value;
      out.push([`${group}.${key}`, text]);
    }
  return out;
}

describe('texts', () => {
  it.each(allTexts())('%s is Russian, trimmed and typographically clean', (_, text) => {
    expect(text).toMatch(/[а-яё]/i);
    expect(text).toBe(text.trim());
    expect(text).not.toMatch(/ {2}|\.\.\.|"/);
  });

  it('sentences end with a full stop and labels do not', () => {
    expect(DIAGNOSTICS_TEXTS.journalEmpty.endsWith('.')).toBe(true);
    expect(FASTEST_TEXTS.noneReachable.endsWith('.')).toBe(true);
    expect(DIAGNOSTICS_TEXTS.copy).toBe('Скопировать отчёт');
    expect(FASTEST_TEXTS.action).toBe('Выбрать самый быстрый');
    expect(DIAGNOSTICS_NAV).toBe('Диагностика');
  });
});
