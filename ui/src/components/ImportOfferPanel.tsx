import { useEffect, useRef } from 'preact/hooks';
import { actionRunning, modalOpen } from '../model/derived';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { FOCUS_NEXT } from './focusNext';

// Once the offer is answered its panel goes; the focus stays at the top of the workspace.
const AFTER_OFFER = { [FOCUS_NEXT]: '.section-title' };

export function ImportOfferPanel() {
  const page = usePage();
  const state = usePageState();
  const offer = state.offer.pending!;
  const accepting = state.offer.task === 'accepting';
  const replacing = state.subscription.summary.configured;
  const connected = state.connection.status.connected;
  const busy = actionRunning(state);
  const heading = useRef<HTMLHeadingElement>(null);
  const offerId = offer.id;
  const underDialog = modalOpen(state);
  useEffect(() => {
    // A link from the browser asks for an answer: the question takes the focus
    // when it appears, unless a dialog holds it (the question waits behind it).
    if (!underDialog) heading.current?.focus();
  }, [offerId]);
  let acceptLabel = replacing ? 'Заменить подписку' : 'Добавить подписку';
  if (accepting) acceptLabel = 'Добавляем…';
  return (
    <section class="import-offer" aria-labelledby="offer-title">
      <h2 id="offer-title" ref={heading} tabIndex={-1}>
        {replacing ? 'Заменить текущую подписку?' : 'Добавить подписку в Tovalk VPN?'}
      </h2>
      <p class="offer-source">{`Источник: ${offer.host}`}</p>
      <p>
        Из браузера получена ссылка. Продолжайте, если вы сами нажали кнопку добавления на сайте вашего VPN-сервиса.
      </p>
      {replacing && (
        <p class="muted">
          После успешного добавления список серверов будет заменён. При ошибке текущая подписка сохранится.
        </p>
      )}
      {connected && <p class="notice warning">Сначала отключите VPN. После этого можно подтвердить добавление.</p>}
      <div class="button-row">
        <button
          type="button"
          class="primary"
          disabled={connected || busy || accepting}
          {...AFTER_OFFER}
          onClick={() => void page.offer.accept()}
        >
          {acceptLabel}
        </button>
        <button
          type="button"
          class="secondary"
          disabled={accepting}
          {...AFTER_OFFER}
          onClick={() => void page.offer.dismiss()}
        >
          Отмена
        </button>
      </div>
      <ErrorNotice text={state.offer.error} onDismiss={() => page.dismiss('offerError')} />
    </section>
  );
}
