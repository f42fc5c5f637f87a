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
