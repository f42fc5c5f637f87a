import { usePage } from './context';
import { EntryButtons } from './EntryButtons';

export function NoSubscription() {
  const page = usePage();
  return (
    <>
      <div class="panel-head">
        <div>
          <h2>Локации</h2>
          <p class="muted">Одна подписка — все доступные подключения</p>
        </div>
        <button type="button" class="secondary" onClick={() => page.subscription.openDialog()}>
          + Добавить
        </button>
      </div>
      <div class="empty-state">
        <h3>Начните с подписки</h3>
        <p>
          Оформите подписку Tovalk VPN на сайте. После оплаты нажмите «Добавить в Tovalk VPN» — ссылка откроется в
          приложении.
        </p>
        <EntryButtons group="connection" />
        <button type="button" class="link-button" onClick={() => page.subscription.openDialog()}>
          У меня уже есть подписка
        </button>
      </div>
    </>
  );
}
