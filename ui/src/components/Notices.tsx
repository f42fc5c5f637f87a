import { isDegraded } from '../rules/connection';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';

export const STATUS_ERROR_SUFFIX =
  ' Проверка будет повторена автоматически. Можно повторить отключение или закрыть Tovalk VPN.';
export const DEGRADED_WARNING =
  'Проверочные сайты временно не отвечают. VPN остаётся включён; можно дождаться восстановления или отключить его вручную.';

export function Notices() {
  const page = usePage();
  const state = usePageState();
  return (
    <div class="notices">
      <ErrorNotice text={state.connectError} onDismiss={() => page.dismiss('connectError')} />
      <ErrorNotice
        text={state.statusErrorHidden ? '' : state.statusError && state.statusError + STATUS_ERROR_SUFFIX}
        onDismiss={() => page.dismiss('statusError')}
      />
      {isDegraded(state.status) && <p class="notice warning">{DEGRADED_WARNING}</p>}
      {state.updatedNotice && (
        <div class="notice info">
          <p role="status">{state.updatedNotice}</p>
          <button
            type="button"
            class="notice-close"
            aria-label="Скрыть сообщение"
            onClick={() => page.store.set({ updatedNotice: '' })}
          >
            ×
          </button>
        </div>
      )}
      {state.offerAccepted && (
        <div class="notice info">
          <p role="status">{state.offerAccepted}</p>
          <button
            type="button"
            class="notice-close"
            aria-label="Скрыть сообщение"
            onClick={() => page.store.set({ offerAccepted: '' })}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
