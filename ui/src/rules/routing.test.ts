import { describe, expect, it } from 'vitest';
import type { RunningApp } from '../ipc';
import {
  DEFAULT_TARGET,
  invertsSelection,
  switchConsequence,
  ROUTING_MODE_KEY,
  SELECTION_KEY,
  chipText,
  loadRoutingMode,
  loadSelection,
  rowIcon,
  saveSelection,
  toggled,
  type KeyValueStore,
} from './routing';

function store(values: Record<string, string>): KeyValueStore {
  return {
    getItem: (key) => values[key] ?? null,
    setItem: (key, value) => {
      values[key] = value;
    },
  };
}

const broken: KeyValueStore = {
  getItem: () => {
    throw new Error('storage disabled');
  },
  setItem: () => {
    throw new Error('storage disabled');
  },
};

describe('stored routing mode', () => {
  it.each([
    ['nothing stored', undefined, 'system'],
    ['selected', 'selected', 'selected'],
    ['bypass', 'bypass', 'bypass'],
    ['system', 'system', 'system'],
    ['other letter case', 'Selected', 'system'],
    ['padded', ' bypass', 'system'],
    ['garbage', 'vpn', 'system'],
  ])('%s', (_case, stored, mode) => {
    const values: Record<string, string> = stored === undefined ? {} : { [ROUTING_MODE_KEY]: stored };
    expect(loadRoutingMode(store(values))).toBe(mode);
  });

  it('falls back when the storage itself fails', () => {
    expect(loadRoutingMode(broken)).toBe('system');
    expect(loadSelection(broken)).toEqual([DEFAULT_TARGET]);
    expect(() => saveSelection(broken, ['/x'])).not.toThrow();
  });
});

describe('stored selection', () => {
  it.each([
    ['nothing stored', undefined, [DEFAULT_TARGET]],
    ['empty array', '[]', [DEFAULT_TARGET]],
    ['not JSON', 'not json', [DEFAULT_TARGET]],
    ['a JSON text', '"/Applications/Safari.app"', [DEFAULT_TARGET]],
    ['array with a number', '["/Applications/Safari.app", 3]', [DEFAULT_TARGET]],
    ['object', '{"0":"/x"}', [DEFAULT_TARGET]],
    [
      'texts in order',
      '["process-path://codex","/Applications/Safari.app"]',
      ['process-path://codex', '/Applications/Safari.app'],
    ],
    ['repeated target counts once', '["/a.app","/b.app","/a.app"]', ['/a.app', '/b.app']],
  ])('%s', (_case, stored, selection) => {
    const values: Record<string, string> = stored === undefined ? {} : { [SELECTION_KEY]: stored };
    expect(loadSelection(store(values))).toEqual(selection);
  });

  it('writes the selection back as a JSON array that loads again', () => {
    const values: Record<string, string> = {};
    saveSelection(store(values), ['/Applications/Telegram.app', 'process-path://codex']);
    expect(values[SELECTION_KEY]).toBe('["/Applications/Telegram.app","process-path://codex"]');
    expect(loadSelection(store(values))).toEqual(['/Applications/Telegram.app', 'process-path://codex']);
  });
});

describe('toggled', () => {
  it('appends a new target at the end and removes a present one', () => {
    expect(toggled(['/a', '/b'], '/c')).toEqual(['/a', '/b', '/c']);
    expect(toggled(['/a', '/b', '/c'], '/b')).toEqual(['/a', '/c']);
  });
});

const apps: RunningApp[] = [
  { name: 'Телеграм', path: '/Applications/Telegram.app', processCount: 3 },
  { name: 'python3.12', path: 'process-file:///usr/local/bin/python3.12', processCount: 1 },
];

describe('chipText', () => {
  it.each([
    ['name from the running list', '/Applications/Telegram.app', 'Телеграм'],
    ['running process', 'process-file:///usr/local/bin/python3.12', 'python3.12'],
    ['codex while not running', 'process-path://codex', 'Codex CLI'],
    ['bundle not running', '/Applications/Google Chrome.app', 'Google Chrome'],
    ['upper-case suffix', '/Applications/Slack.APP', 'Slack'],
    ['Windows-style path', 'C:\\Program Files\\Tool\\tool.exe', 'tool'],
    ['process not running', 'process-file:///opt/node/bin/node', 'node'],
    ['suffix only in the middle', '/Applications/My.app.backup', 'My.app.backup'],
    ['nothing after the last slash', '/Applications/', '/Applications/'],
  ])('%s', (_case, target, text) => {
    expect(chipText(target, apps)).toBe(text);
  });
});

describe('rowIcon', () => {
  const app = (name: string, path: string): RunningApp => ({ name, path, processCount: 1 });
  it.each([
    ['the default target', app('Браузер', DEFAULT_TARGET), { kind: 'browser' }],
    ['chrome in the path', app('Canary', '/Applications/Google Chrome Canary.app'), { kind: 'browser' }],
    ['telegram', app('Telegram', '/Applications/Telegram.app'), { kind: 'telegram' }],
    ['discord by path', app('Чат', '/Applications/Discord.app'), { kind: 'discord' }],
    ['chrome before telegram', app('Telegram', '/opt/chrome/telegram'), { kind: 'browser' }],
    ['codex path', app('Codex CLI', 'process-path://codex'), { kind: 'letters', text: 'CX' }],
    ['codex in the name', app('codex-helper', 'process-file:///bin/x'), { kind: 'letters', text: 'CX' }],
    ['two words', app('visual studio code', '/Applications/VS.app'), { kind: 'letters', text: 'VS' }],
    ['one word', app('node', 'process-file:///usr/bin/node'), { kind: 'letters', text: 'N' }],
    ['three words', app('  Яндекс  Музыка Плюс', '/Applications/Y.app'), { kind: 'letters', text: 'ЯМ' }],
  ])('%s', (_case, entry, icon) => {
    expect(rowIcon(entry)).toEqual(icon);
  });
});

describe('switching between the per-application modes', () => {
  it.each([
    ['selected', 'bypass', 3, true],
    ['bypass', 'selected', 1, true],
    ['selected', 'bypass', 0, false],
    ['system', 'bypass', 3, false],
    ['selected', 'system', 3, false],
    ['bypass', 'bypass', 3, false],
  ] as const)('%s → %s with %i selected inverts the selection: %s', (from, to, size, inverts) => {
    expect(invertsSelection(from, to, size)).toBe(inverts);
  });

  it.each([
    ['bypass', 1, '1 приложение теперь будет работать напрямую. Остальные приложения — через VPN.'],
    ['bypass', 3, '3 приложения теперь будут работать напрямую. Остальные приложения — через VPN.'],
    ['selected', 5, '5 приложений теперь будут работать через VPN. Остальные приложения — напрямую.'],
    ['selected', 21, '21 приложение теперь будет работать через VPN. Остальные приложения — напрямую.'],
  ] as const)('to %s with %i selected says "%s"', (to, size, text) => {
    expect(switchConsequence(to, size)).toBe(text);
  });
});
