import {
  CARD_LOADING,
  cardCaption,
  connectBlocked,
  connectLabel,
  connectWaitReason,
  selectedServer,
  SUBSCRIPTION_LOADING,
} from '../rules/connection';
import { readServerName } from '../rules/flags';
import { connectionTime } from '../rules/format';
import { modeLabel } from '../rules/routing';
import { connectInputs } from '../model/derived';
import { usePage, usePageState } from './context';
import { UsageLine } from './SubscriptionUsage';

export function ConnectionCard() {
  const page = usePage();
  const state = usePageState();
  const { connection, subscription } = state;
  const server = selectedServer(subscription.summary);
  const inputs = connectInputs(state);
  const connected = connection.status.connected;
  const since = connection.connectedSince;
  // Until the stored subscription has answered, a returning user is not told
  // to choose a route: the card names only the product.
  const title = server
    ? readServerName(server.name).displayName
    : subscription.loaded
      ? 'Выберите свой маршрут'
      : 'Tovalk VPN';
  const waitReason = connectWaitReason(inputs);
  return (
    <section class="connection-card" aria-label="Подключение">
      <div class="card-text">
        <div class="card-caption">{connection.statusKnown ? cardCaption(connection.status) : CARD_LOADING}</div>
        <h2 class="card-title" title={title}>
          {title}
        </h2>
        <div class="card-line">
          <span>
            {server ? server.protocol : subscription.loaded ? 'Добавьте подписку Tovalk VPN' : SUBSCRIPTION_LOADING}
          </span>
          <span aria-hidden="true"> · </span>
          <span>{modeLabel(state.routing.mode)}</span>
          {connected && since !== null && (
            <span class="timer" aria-label="Время подключения">
              {connectionTime((state.page.now - since) / 1000)}
            </span>
          )}
          {waitReason && (
            // In the line itself, short, so that the card keeps its height and the list below stays put.
            <>
              <span aria-hidden="true"> · </span>
              <span id="connect-wait" class="card-wait" title={waitReason.full}>
                {waitReason.short}
              </span>
            </>
          )}
        </div>
        <UsageLine />
      </div>
      <button
        type="button"
        class={connected ? 'connect-button disconnect' : 'connect-button'}
        // Not `disabled`: a disabled button drops the keyboard focus, and the
        // same key must be able to disconnect once the connect has ended.
        aria-disabled={connectBlocked(inputs)}
        title={waitReason?.full}
        aria-describedby={waitReason ? 'connect-wait' : undefined}
        onClick={() => void page.connection.toggleConnection()}
      >
        {connectLabel(inputs)}
      </button>
    </section>
  );
}
