import { useEffect, useRef } from 'preact/hooks';
import { downloadLine, popoverTexts, updateActions } from '../rules/updates';
import { modalOpen } from '../model/derived';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { FOCUS_NEXT } from './focusNext';

// A pop-over button that its own action replaces hands the focus to the next step in the pop-over.
const IN_POPOVER = { [FOCUS_NEXT]: '#update-popover button:not([disabled])' };

export function UpdatesPanel() {
  const page = usePage();
  const state = usePageState();
  const view = state.updates.view;
  const entry = useRef<HTMLButtonElement>(null);
  // Never above a modal dialog: the pop-over waits until the dialog is closed.
  const shown = state.updates.popoverOpen && !modalOpen(state);
  const wasShown = useRef(shown);
  const panel = useRef<HTMLDivElement>(null);
  // Whether the user opened the pop-over, or a new version did.
  const openedByUser = useRef(false);
  useEffect(() => {
    if (!shown) {
      openedByUser.current = false;
      return;
    }
    // A click outside closes the pop-over. When the user opened it, that click
    // does nothing else: it must not also select the server row or press the
    // button under it. One that opened by itself must not cost the user the
    // click they meant for the page.
    const onClick = (event: MouseEvent) => {
      if (event.target instanceof Node && panel.current?.contains(event.target)) return;
      if (openedByUser.current) {
        event.preventDefault();
        event.stopPropagation();
      }
      page.updates.closePopover();
    };
    document.addEventListener('click', onClick, true);
    return () => document.removeEventListener('click', onClick, true);
  }, [shown]);
  useEffect(() => {
    // Closed while focus was inside it (Escape, "Позже"): focus goes back to the entry.
    if (wasShown.current && !shown && (document.activeElement === document.body || !document.activeElement)) {
      entry.current?.focus();
    }
    wasShown.current = shown;
  }, [shown]);
  return (
    <div class="app-updates" ref={panel}>
      <button
        ref={entry}
        type="button"
        class="update-entry"
        aria-expanded={shown}
        aria-controls={shown ? 'update-popover' : undefined}
        onClick={() => {
          openedByUser.current = !shown;
          page.updates.togglePopover();
        }}
      >
        {view.version ? `Доступна версия ${view.version}` : 'Обновления приложения'}
        {view.version && <span class="update-dot" role="img" aria-label="Есть обновление" />}
      </button>
      {shown && <UpdatePopover />}
    </div>
  );
}

function UpdatePopover() {
  const page = usePage();
  const { updates } = usePageState();
  const view = updates.view;
  const busy = updates.task !== 'idle';
  const actions = updateActions(view);
  const { status, alert } = popoverTexts(view, updates.error);
  return (
    <div id="update-popover" class="update-popover" role="dialog" aria-label="Обновления приложения">
      <h3>{view.version ? `Tovalk VPN ${view.version}` : 'Обновления приложения'}</h3>
      {view.notes && <div class="release-notes">{view.notes}</div>}
      {status && <p class={view.enabled ? undefined : 'muted'}>{status}</p>}
      {view.enabled && view.phase === 'downloading' && (
        <>
          <p>{downloadLine(view)}</p>
          {view.total != null ? (
            <progress aria-label="Загрузка обновления" value={view.received} max={view.total} />
          ) : (
            <progress aria-label="Загрузка обновления" />
          )}
        </>
      )}
      <ErrorNotice text={alert} onDismiss={view.error ? undefined : () => page.dismiss('updateError')} />
      {updates.confirmOpen ? (
        <div class="confirm">
          <p>VPN будет отключён, а Tovalk VPN перезапустится. Продолжить?</p>
          <div class="button-row">
            <button type="button" class="primary" onClick={() => void page.updates.install()}>
              Установить и перезапустить
            </button>
            <button type="button" class="secondary" {...IN_POPOVER} onClick={() => page.updates.setConfirm(false)}>
              Отмена
            </button>
          </div>
        </div>
      ) : (
        <div class="button-row">
          {actions.download && (
            <button
              type="button"
              class="primary"
              disabled={busy}
              {...IN_POPOVER}
              onClick={() => void page.updates.download()}
            >
              Обновить приложение
            </button>
          )}
          {actions.install && (
            <button type="button" class="primary" {...IN_POPOVER} onClick={() => page.updates.setConfirm(true)}>
              Установить обновление
            </button>
          )}
          {actions.cancelDownload && (
            <button type="button" class="secondary" {...IN_POPOVER} onClick={() => void page.updates.cancelDownload()}>
              Отменить загрузку
            </button>
          )}
          {actions.check && (
            <button
              type="button"
              class="secondary"
              disabled={!view.enabled || view.phase === 'checking' || busy}
              {...IN_POPOVER}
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
