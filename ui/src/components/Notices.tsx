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
  const { connection, offer } = state;
  return (
    <div class="notices">
      <ErrorNotice text={connection.connectError} onDismiss={() => page.dismiss('connectError')} />
      <ErrorNotice
        text={
          connection.statusErrorHidden ? '' : connection.statusError && connection.statusError + STATUS_ERROR_SUFFIX
        }
        onDismiss={() => page.dismiss('statusError')}
      />
      {isDegraded(connection.status) && <p class="notice warning">{DEGRADED_WARNING}</p>}
      {state.page.updatedNotice && (
        <div class="notice info">
          <p role="status">{state.page.updatedNotice}</p>
          <button
            type="button"
            class="notice-close"
            aria-label="Скрыть сообщение"
            onClick={() => page.store.update('page', { updatedNotice: '' })}
          >
            ×
          </button>
        </div>
      )}
      {offer.accepted && (
        <div class="notice info">
          <p role="status">{offer.accepted}</p>
          <button
            type="button"
            class="notice-close"
            aria-label="Скрыть сообщение"
            onClick={() => page.store.update('offer', { accepted: '' })}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
