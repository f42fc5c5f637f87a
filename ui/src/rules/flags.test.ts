import { describe, expect, it } from 'vitest';
import { readServerName } from './flags';

describe('readServerName', () => {
  it.each([
    ['Dutch flag, space, em dash, space', '🇳🇱 — Нидерланды', 'nl', 'Нидерланды'],
    ['only the two symbols', '🇳🇱', 'nl', 'NL'],
    ['symbols followed only by separators', '🇳🇱 - | • ·', 'nl', 'NL'],
    ['surrounding white space', '   🇩🇪 · Франкфурт  ', 'de', 'Франкфурт'],
    ['separator right after the flag', '🇫🇮|Хельсинки', 'fi', 'Хельсинки'],
    ['en dash and bullet', '🇺🇸 –• Нью-Йорк - 2', 'us', 'Нью-Йорк - 2'],
    ['YouTube without a flag', 'YouTube без рекламы', 'al', 'YouTube без рекламы'],
    ['YouTube in full-width letters', 'Ｙｏｕｔｕｂｅ', 'al', 'Ｙｏｕｔｕｂｅ'],
    ['flag wins over YouTube', '🇸🇪 YouTube', 'se', 'YouTube'],
    ['plain name', '  Сервер 1 ', null, 'Сервер 1'],
    ['one regional symbol only', '🇳 Нидерланды', null, '🇳 Нидерланды'],
    ['flag not at the start', 'Быстрый 🇳🇱', null, 'Быстрый 🇳🇱'],
    ['other emoji first', '🔥🔥 Турбо', null, '🔥🔥 Турбо'],
  ])('%s', (_case, name, code, display) => {
    expect(readServerName(name)).toEqual({ countryCode: code, displayName: display });
  });
});
