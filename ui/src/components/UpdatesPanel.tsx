import { downloadLine, phaseText, updateActions } from '../rules/updates';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';

export function UpdatesPanel() {
  const page = usePage();
  const state = usePageState();
  const view = state.updateView;
  return (
    <div class="app-updates">
      <button
        type="button"
        class="update-entry"
        aria-expanded={state.popoverOpen}
        onClick={() => page.updates.togglePopover()}
      >
        {view.version ? `Доступна версия ${view.version}` : 'Обновления приложения'}
        {view.version && <span class="update-dot" role="img" aria-label="Есть обновление" />}
      </button>
      {state.popoverOpen && <UpdatePopover />}
    </div>
  );
}

function UpdatePopover() {
  const page = usePage();
  const state = usePageState();
  const view = state.updateView;
  const busy = state.updateBusy;
  const actions = updateActions(view);
  const text = phaseText(view);
  const alert = view.error || state.updateError;
  return (
    <div class="update-popover" role="dialog" aria-label="Обновления приложения">
      <h3>{view.version ? `Tovalk VPN ${view.version}` : 'Обновления приложения'}</h3>
      {view.notes && <div class="release-notes">{view.notes}</div>}
      {!view.enabled && <p class="muted">Обновления пока недоступны. Работа VPN не ограничена.</p>}
      {text && <p>{text}</p>}
      {view.phase === 'downloading' && (
        <>
          <p>{downloadLine(view)}</p>
          {view.total != null ? (
            <progress aria-label="Загрузка обновления" value={view.received} max={view.total} />
          ) : (
            <progress aria-label="Загрузка обновления" />
          )}
        </>
      )}
      <ErrorNotice text={alert} />
      {state.confirmOpen ? (
        <div class="confirm">
          <p>VPN будет отключён, а Tovalk VPN перезапустится. Продолжить?</p>
          <div class="button-row">
            <button type="button" class="primary" onClick={() => void page.updates.install()}>
              Установить и перезапустить
            </button>
            <button type="button" class="secondary" onClick={() => page.updates.setConfirm(false)}>
              Отмена
            </button>
          </div>
        </div>
      ) : (
        <div class="button-row">
          {actions.download && (
            <button type="button" class="primary" disabled={busy} onClick={() => void page.updates.download()}>
              Обновить приложение
            </button>
          )}
          {actions.install && (
            <button type="button" class="primary" onClick={() => page.updates.setConfirm(true)}>
              Установить обновление
            </button>
          )}
          {actions.cancelDownload && (
            <button type="button" class="secondary" onClick={() => void page.updates.cancelDownload()}>
              Отменить загрузку
            </button>
          )}
          {actions.check && (
            <button
              type="button"
              class="secondary"
              disabled={!view.enabled || view.phase === 'checking' || busy}
              onClick={() => void page.updates.check()}
            >
              Проверить обновления
            </button>
          )}
          {actions.later && (
            <button type="button" class="link-button" onClick={() => page.updates.closePopover()}>
              Позже
            </button>
          )}
        </div>
      )}
    </div>
  );
}
