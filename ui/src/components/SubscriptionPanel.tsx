import brand from '../assets/brand.jpg';
import { locked, subscriptionBusy } from '../model/derived';
import { countText, SERVERS } from '../rules/plural';
import { SUBSCRIPTION_LOADING } from '../rules/connection';
import { usePage, usePageState } from './context';
import { EntryButtons } from './EntryButtons';
import { ErrorNotice } from './ErrorNotice';
import { RemoveSubscription, SubscriptionUsage } from './SubscriptionUsage';

export function SubscriptionPanel() {
  const page = usePage();
  const state = usePageState();
  const isLocked = locked(state);
  const { configured, servers, skippedServers } = state.subscription.summary;
  return (
    <section class="panel subscription-panel" aria-label="Подписка">
      <div class="subscription-head">
        <img class="brand-image large" src={brand} alt="" width={72} height={72} />
        <div>
          <h2>Tovalk VPN</h2>
          <p>
            {!state.subscription.loaded
              ? SUBSCRIPTION_LOADING
              : configured
                ? 'Подписка добавлена'
                : 'Подписка не добавлена'}
          </p>
          <p class="muted">{countText(servers.length, SERVERS)}</p>
        </div>
      </div>
      <SubscriptionUsage />
      <p>
        Список серверов обновляется при запуске отключённого клиента. Если обновление недоступно, сохраняется последняя
        рабочая подписка.
      </p>
      <div class="button-row">
        {configured ? (
          <>
            <button type="button" class="primary" disabled={isLocked} onClick={() => void page.subscription.refresh()}>
              {subscriptionBusy(state) ? 'Обновление…' : 'Обновить серверы'}
            </button>
            <button type="button" class="secondary" disabled={isLocked} onClick={() => page.subscription.openDialog()}>
              Заменить подписку
            </button>
            <RemoveSubscription />
          </>
        ) : (
          <button type="button" class="primary" disabled={isLocked} onClick={() => page.subscription.openDialog()}>
            Добавить подписку
          </button>
        )}
      </div>
      <EntryButtons group="subscription" />
      <ul class="chips" aria-label="Протоколы">
        <li class="chip">VLESS Reality</li>
        <li class="chip">XHTTP</li>
        <li class="chip">Hysteria2</li>
      </ul>
      <p class="muted">Ссылка хранится на этом устройстве и не отображается после импорта.</p>
      {skippedServers > 0 && (
        <p class="notice warning">
          {`Не добавлено профилей: ${skippedServers}. Не все параметры импортируемых профилей поддерживаются этой версией.`}
        </p>
      )}
      <ErrorNotice text={state.subscription.error} onDismiss={() => page.dismiss('subscriptionError')} />
    </section>
  );
}
