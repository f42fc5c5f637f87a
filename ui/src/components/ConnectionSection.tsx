import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { NoSubscription } from './NoSubscription';
import { ServersLoading } from './ServersLoading';
import { ServersPanel } from './ServersPanel';

export function ConnectionSection() {
  const page = usePage();
  const state = usePageState();
  if (!state.subscriptionLoaded) return <ServersLoading />;
  return (
    <section class={state.subscription.configured ? 'panel servers-panel' : 'panel'} aria-label="Локации">
      {state.subscription.configured ? <ServersPanel /> : <NoSubscription />}
      {state.subscription.skippedServers > 0 && (
        <p class="notice warning">
          {`Не добавлено профилей: ${state.subscription.skippedServers}. Их формат или параметры пока не поддерживаются. Остальные серверы доступны.`}
        </p>
      )}
      <ErrorNotice text={state.subscriptionError} onDismiss={() => page.dismiss('subscriptionError')} />
    </section>
  );
}
