import type { RoutingMode, RunningApp } from '../ipc';
import { APPLICATIONS, countText, pluralForm } from './plural';

export const ROUTING_MODE_KEY = 'tovalk.routingMode';
export const SELECTION_KEY = 'zorvan.selectedApplicationPaths';
export const DEFAULT_TARGET = '/Applications/Google Chrome.app';
export const CODEX_TARGET = 'process-path://codex';
export const PROCESS_PREFIX = 'process-file://';

/** What the picker offers before the catalogue answered, or after it failed. */
export const DEFAULT_APPS: readonly RunningApp[] = [{ name: 'Google Chrome', path: DEFAULT_TARGET, processCount: 1 }];

export interface ModeInfo {
  mode: RoutingMode;
  title: string;
  explanation: string;
  icon: string;
}

export const MODES: readonly ModeInfo[] = [
  {
    mode: 'system',
    title: 'Весь компьютер',
    explanation: 'Все приложения используют выбранный VPN-сервер.',
    icon: '◎',
  },
  {
    mode: 'selected',
    title: 'Выбранные через VPN',
    explanation: 'Через VPN работают только выбранные приложения.',
    icon: '↗',
  },
  {
    mode: 'bypass',
    title: 'Выбранные напрямую',
    explanation: 'Исключения работают напрямую. Остальные приложения — через VPN.',
    icon: '↘',
  },
];

export function modeLabel(mode: RoutingMode): string {
  return MODES.find((m) => m.mode === mode)!.title;
}

/** A storage that may refuse to work (private mode, quota): reads give null. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function read(store: KeyValueStore, key: string): string | null {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function loadRoutingMode(store: KeyValueStore): RoutingMode {
  const value = read(store, ROUTING_MODE_KEY);
  return value === 'selected' || value === 'bypass' ? value : 'system';
}

export function loadSelection(store: KeyValueStore): string[] {
  const text = read(store, SELECTION_KEY);
  if (text !== null) {
    try {
      const value: unknown = JSON.parse(text);
      if (Array.isArray(value) && value.length > 0 && value.every((v) => typeof v === 'string')) {
        // The selection is a set: a repeated target counts once.
        return [...new Set(value as string[])];
      }
    } catch {
      // Unreadable text falls back to the default selection below.
    }
  }
  return [DEFAULT_TARGET];
}

export function saveRoutingMode(store: KeyValueStore, mode: RoutingMode): void {
  try {
    store.setItem(ROUTING_MODE_KEY, mode);
  } catch {
    // A storage that refuses writes only costs the memory across restarts.
  }
}

export function saveSelection(store: KeyValueStore, selection: readonly string[]): void {
  try {
    store.setItem(SELECTION_KEY, JSON.stringify(selection));
  } catch {
    // As above.
  }
}

/** Adds the target at the end, or removes it when it is selected. */
export function toggled(selection: readonly string[], target: string): string[] {
  return selection.includes(target) ? selection.filter((t) => t !== target) : [...selection, target];
}

/** The chip of a selected target, also when that target is not running now. */
export function chipText(target: string, apps: readonly RunningApp[]): string {
  const running = apps.find((app) => app.path === target);
  if (running) return running.name;
  if (target === CODEX_TARGET) return 'Codex CLI';
  const last = target.split(/[/\\]/).pop() ?? '';
  const name = last.replace(/\.(app|exe)$/i, '');
  return name || target;
}

export type RowIcon =
  { kind: 'browser' } | { kind: 'telegram' } | { kind: 'discord' } | { kind: 'letters'; text: string };

export function rowIcon(app: RunningApp): RowIcon {
  const text = `${app.name} ${app.path}`.toLowerCase();
  if (app.path === DEFAULT_TARGET || text.includes('chrome')) return { kind: 'browser' };
  if (text.includes('telegram')) return { kind: 'telegram' };
  if (text.includes('discord')) return { kind: 'discord' };
  if (app.path === CODEX_TARGET || text.includes('codex')) return { kind: 'letters', text: 'CX' };
  const initials = app.name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? '')
    .join('')
    .toUpperCase();
  return { kind: 'letters', text: initials };
}

/** The folder a target lives in: "/opt/homebrew/bin" for "process-file:///opt/homebrew/bin/node". */
export function targetFolder(target: string): string | null {
  const path = target.startsWith(PROCESS_PREFIX) ? target.slice(PROCESS_PREFIX.length) : target;
  const cut = path.lastIndexOf('/');
  return path.startsWith('/') && cut >= 0 ? path.slice(0, cut) || '/' : null;
}

/** The row's second line; entries that share a name are told apart by their folder. */
export function appSubline(app: RunningApp, apps: readonly RunningApp[], count: string): string {
  const line = app.path.startsWith(PROCESS_PREFIX) ? `Процесс · ${count}` : count;
  const namesake = apps.some((other) => other !== app && other.name === app.name);
  const folder = namesake ? targetFolder(app.path) : null;
  return folder ? `${line} · ${folder}` : line;
}

export function matchesAppSearch(app: RunningApp, search: string): boolean {
  return app.name.toLowerCase().includes(search.toLowerCase());
}

/**
 * Whether going from one mode to the other turns the selection inside out: the
 * two per-application modes share one selection, so what went through the VPN
 * would go around it, and the other way round.
 */
export function invertsSelection(from: RoutingMode, to: RoutingMode, selectionSize: number): boolean {
  return selectionSize > 0 && from !== to && from !== 'system' && to !== 'system';
}

/** What the switch to `to` means for the selected applications, said before it happens. */
export function switchConsequence(to: RoutingMode, selectionSize: number): string {
  const verb = pluralForm(selectionSize, ['будет', 'будут', 'будут']);
  const apps = countText(selectionSize, APPLICATIONS);
  return to === 'bypass'
    ? `${apps} теперь ${verb} работать напрямую. Остальные приложения — через VPN.`
    : `${apps} теперь ${verb} работать через VPN. Остальные приложения — напрямую.`;
}
