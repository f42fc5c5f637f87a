import type { EntryGroup } from '../model/state';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';

/** The service's purchase and account pages, opened in the user's browser. */
export function EntryButtons({ group }: { group: EntryGroup }) {
  const page = usePage();
  const error = usePageState().subscription.entryErrors[group];
  return (
    <div class="subscription-entry">
      <div class="entry-buttons">
        <button type="button" class="primary" onClick={() => void page.subscription.openPage(group, 'buy')}>
          Оформить подписку
        </button>
        <button type="button" class="secondary" onClick={() => void page.subscription.openPage(group, 'account')}>
          Личный кабинет
        </button>
      </div>
      <ErrorNotice text={error} onDismiss={() => page.dismissEntryError(group)} />
    </div>
  );
}
