import { useRef } from 'preact/hooks';
import { PROTOCOL_FILTERS, type ProtocolFilter } from '../rules/connection';
import { usePage, usePageState } from './context';
import { TAB_PANEL, tabId } from './serverList';

/** Where each key moves among `count` tabs from `index`; null for other keys. */
function tabKeyTarget(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/**
 * The protocol filter as tabs: one tab in the Tab order (the chosen one), the
 * arrow keys, Home and End choose and focus another.
 */
export function ProtocolTabs() {
  const page = usePage();
  const { protocolFilter } = usePageState().serverList;
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const choose = (filter: ProtocolFilter) => page.store.update('serverList', { protocolFilter: filter });
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const target = tabKeyTarget(event.key, index, PROTOCOL_FILTERS.length);
    if (target === null) return;
    event.preventDefault();
    choose(PROTOCOL_FILTERS[target]!);
    tabs.current[target]?.focus();
  };
  return (
    <div class="tabs" role="tablist" aria-label="Протокол">
      {PROTOCOL_FILTERS.map((filter, index) => {
        const selected = protocolFilter === filter;
        return (
          <button
            key={filter}
            ref={(element) => {
              tabs.current[index] = element;
            }}
            id={tabId(index)}
            type="button"
            role="tab"
            aria-selected={selected}
            aria-controls={TAB_PANEL}
            tabIndex={selected ? 0 : -1}
            class={selected ? 'tab active' : 'tab'}
            onClick={() => choose(filter)}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            {filter}
          </button>
        );
      })}
    </div>
  );
}
