import { useEffect, useRef } from 'preact/hooks';
import { locked } from '../model/derived';
import { lastRefreshLine, usageSummary, usageView } from '../rules/usage';
import { usePage, usePageState } from './context';

/** Traffic and term as the provider reported them, and when the list was last fetched. */
export function SubscriptionUsage() {
  const state = usePageState();
  const { summary, usage: info, autoRefreshFailed } = state.subscription;
  if (!summary.configured || !info) return null;
  const view = info.usage ? usageView(info.usage, state.page.now) : null;
  return (
    <div class="subscription-usage" aria-label="Остаток подписки" role="group">
      {view && (
        <div class={view.warning ? 'usage-figures warning' : 'usage-figures'}>
          <p class="usage-traffic">{view.traffic}</p>
          <p class="muted">{view.used}</p>
          {view.term && <p class={view.expired ? 'usage-term expired' : 'usage-term'}>{view.term}</p>}
        </div>
      )}
      <p class="muted quiet-line">{lastRefreshLine(info, autoRefreshFailed)}</p>
    </div>
  );
}

/** The connection card's one line about the subscription, when the provider told. */
export function UsageLine() {
  const state = usePageState();
  const { subscription } = state;
  const { now } = state.page;
  const usage = subscription.summary.configured ? subscription.usage?.usage : null;
  if (!usage) return null;
  const view = usageView(usage, now);
  return <div class={view.warning ? 'card-usage warning' : 'card-usage'}>{usageSummary(usage, now)}</div>;
}

/** "Удалить подписку", with its question. */
export function RemoveSubscription() {
  const page = usePage();
  const state = usePageState();
  const { removeConfirmOpen } = state.subscription;
  const cancel = useRef<HTMLButtonElement>(null);
  const ask = useRef<HTMLButtonElement>(null);
  const asked = useRef(false);
  // The question takes the place of the button that asked it: the focus goes
  // to the answer that changes nothing, and back to the button when the
  // question is put away.
  useEffect(() => {
    if (removeConfirmOpen) {
      asked.current = true;
      cancel.current?.focus();
    } else if (asked.current) {
      asked.current = false;
      ask.current?.focus();
    }
  }, [removeConfirmOpen]);
  if (!state.subscription.summary.configured) return null;
  if (!removeConfirmOpen) {
    return (
      <button
        type="button"
        ref={ask}
        class="secondary danger"
        disabled={locked(state)}
        onClick={() => page.subscription.askRemove(true)}
      >
        Удалить подписку
      </button>
    );
  }
  return (
    <div class="confirm remove-confirm" role="group" aria-label="Удаление подписки">
      <p>Удалить подписку с этого устройства? Список серверов и ссылка будут удалены, VPN останется отключён.</p>
      <div class="button-row">
        <button
          type="button"
          class="primary danger"
          disabled={locked(state)}
          onClick={() => void page.subscription.remove()}
        >
          Удалить
        </button>
        <button type="button" class="secondary" ref={cancel} onClick={() => page.subscription.askRemove(false)}>
          Отмена
        </button>
      </div>
    </div>
  );
}
