import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { NoSubscription } from './NoSubscription';
import { ServersLoading } from './ServersLoading';
import { ServersPanel } from './ServersPanel';

export function ConnectionSection() {
  const page = usePage();
  const { subscription } = usePageState();
  if (!subscription.loaded) return <ServersLoading />;
  const { configured, skippedServers } = subscription.summary;
  return (
    <section class={configured ? 'panel servers-panel' : 'panel'} aria-label="Локации">
      {configured ? <ServersPanel /> : <NoSubscription />}
      {skippedServers > 0 && (
        <p class="notice warning">
          {`Не добавлено профилей: ${skippedServers}. Их формат или параметры пока не поддерживаются. Остальные серверы доступны.`}
        </p>
      )}
      <ErrorNotice text={subscription.error} onDismiss={() => page.dismiss('subscriptionError')} />
    </section>
  );
}
