import type { UpdateView } from '../ipc';
import { mib } from './format';

export const INITIAL_VIEW: UpdateView = {
  enabled: false,
  phase: 'idle',
  version: null,
  notes: null,
  received: 0,
  total: null,
  error: null,
};

export function downloadLine(view: Pick<UpdateView, 'received' | 'total'>): string {
  const got = `Загружаем: ${mib(view.received)} МБ`;
  return view.total == null ? got : `${got} из ${mib(view.total)} МБ`;
}

export interface UpdateActions {
  download: boolean;
  install: boolean;
  cancelDownload: boolean;
  check: boolean;
  later: boolean;
}

/** Which actions the pop-over offers in each phase. */
export function updateActions(view: UpdateView): UpdateActions {
  const p = view.phase;
  return {
    download: p === 'available',
    install: p === 'ready',
    cancelDownload: p === 'downloading',
    check: p !== 'downloading' && p !== 'installing' && p !== 'ready',
    later: p !== 'installing',
  };
}

export const UPDATES_UNAVAILABLE = 'Обновления пока недоступны. Работа VPN не ограничена.';

export interface PopoverTexts {
  /** What the pop-over says about the state of updates, if anything. */
  status: string | null;
  /** The failure to show as an alert, if any. */
  alert: string | null;
}

/**
 * The pop-over says one thing at a time: with updates unavailable only that;
 * a failure is never shown beside "У вас актуальная версия.", which it contradicts.
 */
export function popoverTexts(view: UpdateView, localError: string): PopoverTexts {
  const alert = view.error || localError || null;
  if (!view.enabled) return { status: UPDATES_UNAVAILABLE, alert };
  const status = phaseText(view);
  return { status: alert && view.phase === 'current' ? null : status, alert };
}

export function phaseText(view: UpdateView): string | null {
  switch (view.phase) {
    case 'current':
      return 'У вас актуальная версия.';
    case 'checking':
      return 'Проверяем обновления…';
    case 'ready':
      return 'Пакет скачан, подпись проверена. Настройки и подписка сохранятся.';
    case 'installing':
      return 'Завершаем VPN и устанавливаем обновление…';
    default:
      return null;
  }
}
