import { useRef } from 'preact/hooks';
import { subscriptionBusy } from '../model/derived';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { useModal } from './modal';

export function SubscriptionDialog() {
  const page = usePage();
  const state = usePageState();
  const input = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLFormElement>(null);
  useModal(dialog, input);
  const busy = subscriptionBusy(state);
  const { linkInput, dialogError } = state.subscription;
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && page.subscription.closeDialog()}>
      <form
        ref={dialog}
        class="dialog subscription-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="subscription-title"
        onSubmit={(e) => {
          e.preventDefault();
          void page.subscription.add();
        }}
      >
        <div class="dialog-head">
          <div>
            <div class="eyebrow">ВАШ ДОСТУП</div>
            <h2 id="subscription-title">Добавить Tovalk VPN</h2>
          </div>
          <button
            type="button"
            class="close"
            aria-label="Закрыть"
            disabled={busy}
            onClick={() => page.subscription.closeDialog()}
          >
            ×
          </button>
        </div>
        <p class="muted">
          Вставьте HTTPS-ссылку вашей подписки. Она будет обработана внутри приложения. Ссылку Tovalk VPN можно
          скопировать в личном кабинете или на странице после оплаты.
        </p>
        <label class="field">
          <span>Ссылка подписки</span>
          <input
            ref={input}
            type="password"
            placeholder="https://…"
            autocomplete="off"
            spellcheck={false}
            disabled={busy}
            value={linkInput}
            onInput={(e) => page.subscription.setLinkInput(e.currentTarget.value)}
          />
        </label>
        <ErrorNotice text={dialogError} onDismiss={() => page.dismiss('dialogError')} />
        <div class="dialog-foot">
          <span class="muted">VLESS · XHTTP · Hysteria2</span>
          <button type="submit" class="primary" disabled={busy || linkInput.trim() === ''}>
            {busy ? 'Проверяем…' : 'Добавить'}
          </button>
        </div>
      </form>
    </div>
  );
}
