import { hasLatencies } from '../rules/latency';
import { usePage, usePageState } from './context';
import { sortBasis } from './serverList';

/** "Сначала быстрые": always in its place, so that nothing moves when a run ends; on or off at a glance. */
export function SortToggle() {
  const page = usePage();
  const state = usePageState();
  const { sortByLatency } = state.serverList;
  return (
    <button
      type="button"
      class="sort-toggle"
      aria-pressed={sortByLatency}
      disabled={!hasLatencies(sortBasis(state))}
      onClick={() => page.store.update('serverList', { sortByLatency: !sortByLatency })}
    >
      <span class="sort-toggle-mark" aria-hidden="true">
        {sortByLatency ? '✓' : ''}
      </span>
      Сначала быстрые
    </button>
  );
}
