import { useRef } from 'preact/hooks';
import { PROTOCOL_FILTERS, protocolTone, visibleServers, type ProtocolFilter } from '../rules/connection';
import { finishedCount, nodeBadge } from '../rules/badge';
import { readServerName } from '../rules/flags';
import type { NodeResult, SubscriptionServer } from '../ipc';
import { locked } from '../model/derived';
import { usePage, usePageState } from './context';
import { EntryButtons } from './EntryButtons';
import { FlagTile } from './FlagTile';
import { ErrorNotice } from './ErrorNotice';
import { FastestServer } from './FastestServer';

export function ConnectionSection() {
  const page = usePage();
  const state = usePageState();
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
  const shown = visibleServers(servers, state.serverSearch, state.protocolFilter);
  const results = new Map(state.nodeChecks.results.map((r) => [r.serverId, r]));
  return (
    <>
      <div class="panel-head">
        <div>
          <h2>Локации</h2>
          <p class="muted">{`${servers.length} подключений в вашей подписке`}</p>
        </div>
        <button
          type="button"
          class="secondary"
          disabled={isLocked}
          onClick={() => void page.subscription.refresh()}
        >
          {state.subscriptionBusy ? 'Обновление…' : '↻ Обновить'}
        </button>
      </div>
      <NodeTools />
      <FastestServer />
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
                now={state.now}
                onSelect={() => void page.subscription.select(server.id)}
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
      {state.status.connected && (
        <p class="notice info">Чтобы сменить сервер или правила, сначала отключите VPN.</p>
      )}
    </>
  );
}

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

function NodeTools() {
  const page = usePage();
  const state = usePageState();
  const { running, results } = state.nodeChecks;
  const disabled = !running && (locked(state) || state.statusError !== '');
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
  now: number;
  onSelect: () => void;
}

function ServerRow({ server, selected, result, disabled, now, onSelect }: RowProps) {
  const label = readServerName(server.name);
  const badge = nodeBadge(result, now);
  const tone = protocolTone(server.protocol);
  return (
    <li>
      <button
        type="button"
        class={selected ? 'server-row selected' : 'server-row'}
        aria-pressed={selected}
        disabled={disabled}
        onClick={onSelect}
      >
        <FlagTile code={label.countryCode} />
        <span class="server-text">
          <span class="server-name">{label.displayName}</span>
          <span class="server-sub">{selected ? 'Выбрано для подключения' : 'Tovalk VPN'}</span>
        </span>
        <span class={`protocol-tag ${tone}`.trim()}>{server.protocol}</span>
        <span class={`node-badge ${badge.tone}${badge.stale ? ' stale' : ''}`} title={badge.tooltip}>
          <span class="node-badge-label">{badge.label}</span>
          {badge.stale && <span class="node-badge-again">Проверить снова</span>}
        </span>
        <span class="check-mark" aria-hidden="true">
          {selected ? '✓' : ''}
        </span>
      </button>
    </li>
  );
}
