import { useRef } from 'preact/hooks';
import { PROTOCOL_FILTERS, protocolTone, visibleServers, type ProtocolFilter } from '../rules/connection';
import { finishedCount, nodeBadge } from '../rules/badge';
import { readServerName } from '../rules/flags';
import { CONNECTIONS, countText } from '../rules/plural';
import { byLatency, hasLatencies, resultTier } from '../rules/latency';
import type { NodeResult, SubscriptionServer } from '../ipc';
import { locked } from '../model/derived';
import type { PageState } from '../model/state';
import { usePage, usePageState } from './context';
import { EntryButtons } from './EntryButtons';
import { FlagTile } from './FlagTile';
import { ErrorNotice } from './ErrorNotice';
import { FastestServer } from './FastestServer';
import { FOCUS_NEXT } from './focusNext';

export function ConnectionSection() {
  const page = usePage();
  const state = usePageState();
  if (!state.subscriptionLoaded) return <Loading />;
  return (
    <section class={state.subscription.configured ? "panel servers-panel" : "panel"} aria-label="Локации">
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

/** Until the stored subscription has answered: neither the servers nor the first-start offer. */
function Loading() {
  return (
    <section class="panel" aria-label="Локации" aria-busy="true">
      <div class="panel-head">
        <h2>Локации</h2>
      </div>
      <p class="muted">Загружаем серверы…</p>
    </section>
  );
}

function NoSubscription() {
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
          Оформите подписку Tovalk VPN на сайте. После оплаты нажмите «Добавить в Tovalk VPN» — ссылка
          откроется в приложении.
        </p>
        <EntryButtons group="connection" />
        <button type="button" class="link-button" onClick={() => page.subscription.openDialog()}>
          У меня уже есть подписка
        </button>
      </div>
    </>
  );
}

function ServersPanel() {
  const page = usePage();
  const state = usePageState();
  const isLocked = locked(state);
  const { servers } = state.subscription;
  const results = new Map(state.nodeChecks.results.map((r) => [r.serverId, r]));
  const filtered = visibleServers(servers, state.serverSearch, state.protocolFilter);
  // During a run the list keeps the order of the results it started from, so
  // that the rows move once, when the run has new figures, and not before.
  const basis = sortBasis(state);
  const shown = state.sortByLatency && hasLatencies(basis) ? byLatency(filtered, new Map(basis.map((r) => [r.serverId, r]))) : filtered;
  // "Проверить снова" starts a whole run, as "Проверить все" does, when that one could.
  const checkAgain = checkAllDisabled(state) ? null : () => void page.nodeChecks.start();
  return (
    <>
      <div class="panel-head">
        <div>
          <h2>Локации</h2>
          <p class="muted">{`${countText(servers.length, CONNECTIONS)} в вашей подписке`}</p>
        </div>
        <button
          type="button"
          class="secondary"
          disabled={isLocked}
          onClick={() => void page.subscription.refresh()}
        >
          {state.subscriptionBusy && !state.selectingServer ? 'Обновление…' : '↻ Обновить'}
        </button>
      </div>
      {state.refreshNotice && (
        <p class="muted small refresh-notice" role="status">
          {state.refreshNotice}
        </p>
      )}
      <NodeTools />
      <div class="speed-tools">
        <FastestServer />
        <SortToggle />
      </div>
      <div class="filters">
        <input
          type="search"
          class="search"
          aria-label="Поиск серверов"
          placeholder="Найти страну или сервер"
          value={state.serverSearch}
          onInput={(e) => page.store.set({ serverSearch: e.currentTarget.value })}
        />
        <ProtocolTabs />
      </div>
      {state.status.connected && <p class="notice info">{DISCONNECT_FIRST}</p>}
      <div
        role="tabpanel"
        id={TAB_PANEL}
        aria-labelledby={tabId(PROTOCOL_FILTERS.indexOf(state.protocolFilter))}
        class="servers-tabpanel"
      >
        {shown.length > 0 ? (
          <ul class="server-list" aria-label="Серверы">
            {shown.map((server) => (
              <ServerRow
                key={server.id}
                server={server}
                selected={server.id === state.subscription.selectedServerId}
                result={results.get(server.id)}
                disabled={isLocked}
                lockedReason={state.status.connected ? DISCONNECT_FIRST : undefined}
                now={state.now}
                onSelect={() => void page.subscription.select(server.id)}
                checkAgain={checkAgain}
              />
            ))}
          </ul>
        ) : (
          <div class="empty-state small">
            <h3>Ничего не найдено</h3>
            <p>Измените запрос или выберите другой протокол.</p>
          </div>
        )}
      </div>
    </>
  );
}

// Why the rows are dimmed while connected: above the list and on each row, where the click happens.
const DISCONNECT_FIRST = 'Чтобы сменить сервер или правила, сначала отключите VPN.';

const TAB_PANEL = 'servers-tabpanel';
const tabId = (index: number) => `protocol-tab-${index}`;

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
function ProtocolTabs() {
  const page = usePage();
  const { protocolFilter } = usePageState();
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const choose = (filter: ProtocolFilter) => page.store.set({ protocolFilter: filter });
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

/** "Сначала быстрые": always in its place, so that nothing moves when a run ends; on or off at a glance. */
function SortToggle() {
  const page = usePage();
  const state = usePageState();
  return (
    <button
      type="button"
      class="sort-toggle"
      aria-pressed={state.sortByLatency}
      disabled={!hasLatencies(sortBasis(state))}
      onClick={() => page.store.set({ sortByLatency: !state.sortByLatency })}
    >
      <span class="sort-toggle-mark" aria-hidden="true">
        {state.sortByLatency ? '✓' : ''}
      </span>
      Сначала быстрые
    </button>
  );
}

/** The results "Сначала быстрые" orders by: the run's own once it has finished. */
function sortBasis(state: PageState): readonly NodeResult[] {
  return state.nodeChecks.running ? state.sortResults : state.nodeChecks.results;
}

function checkAllDisabled(state: PageState): boolean {
  return locked(state) || state.statusError !== '';
}

function NodeTools() {
  const page = usePage();
  const state = usePageState();
  const { running, results } = state.nodeChecks;
  const disabled = !running && checkAllDisabled(state);
  return (
    <div class="node-tools">
      <button
        type="button"
        class="secondary"
        disabled={disabled}
        onClick={() => void (running ? page.nodeChecks.cancel() : page.nodeChecks.start())}
      >
        {running ? 'Остановить проверку' : 'Проверить все'}
      </button>
      <div class="node-tools-text">
        <div class="node-progress">
          {running
            ? `Проверено ${finishedCount(results)} из ${state.subscription.servers.length}`
            : 'Доступность и задержка'}
        </div>
        <div class="muted small">
          {state.status.connected
            ? 'Отключите Tovalk VPN, чтобы проверить серверы из вашей сети.'
            : 'Проверка проходит через каждый сервер. После смены сети запустите её снова.'}
        </div>
      </div>
      <ErrorNotice text={state.nodeCheckError} onDismiss={() => page.dismiss('nodeCheckError')} />
    </div>
  );
}

interface RowProps {
  server: SubscriptionServer;
  selected: boolean;
  result: NodeResult | undefined;
  disabled: boolean;
  lockedReason: string | undefined;
  now: number;
  onSelect: () => void;
  /** Starts a new run from a stale badge; null while no run may start. */
  checkAgain: (() => void) | null;
}

function ServerRow({ server, selected, result, disabled, lockedReason, now, onSelect, checkAgain }: RowProps) {
  const label = readServerName(server.name);
  const badge = nodeBadge(result, now);
  const tier = resultTier(result);
  const tone = protocolTone(server.protocol);
  return (
    // On the item, not the button: a disabled button shows no tooltip in every engine.
    <li title={lockedReason}>
      <button
        type="button"
        class={selected ? 'server-row selected' : 'server-row'}
        aria-pressed={selected}
        disabled={disabled}
        onClick={onSelect}
      >
        <FlagTile code={label.countryCode} />
        <span class="server-text">
          <span class="server-name" title={label.displayName}>
            {label.displayName}
          </span>
          <span class="server-sub">{selected ? 'Выбрано для подключения' : 'Tovalk VPN'}</span>
        </span>
        <span class={`protocol-tag ${tone}`.trim()}>{server.protocol}</span>
        <span
          class={`node-badge ${badge.tone}${tier ? ` tier-${tier.tier}` : ''}${badge.stale ? ' stale' : ''}`}
          title={badge.tooltip}
        >
          <span class="node-badge-label">{badge.label}</span>
          {tier && <span class="visually-hidden">{`, ${tier.word}`}</span>}
        </span>
        <span class="check-mark" aria-hidden="true">
          {selected ? '✓' : ''}
        </span>
      </button>
      {badge.stale && (
        // Its own control beside the row: inside the row's button a click would select the server.
        <button
          type="button"
          class="link-button node-again"
          disabled={!checkAgain}
          // The run it starts is stopped from the node-check tools: the focus goes there.
          {...{ [FOCUS_NEXT]: '.node-tools button' }}
          onClick={() => checkAgain?.()}
        >
          Проверить снова
        </button>
      )}
    </li>
  );
}
