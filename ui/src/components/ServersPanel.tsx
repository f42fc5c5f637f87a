import { PROTOCOL_FILTERS, visibleServers } from '../rules/connection';
import { CONNECTIONS, countText } from '../rules/plural';
import { byLatency, hasLatencies } from '../rules/latency';
import { locked, updatingServers } from '../model/derived';
import { usePage, usePageState } from './context';
import { FastestServer } from './FastestServer';
import { NodeTools } from './NodeTools';
import { ProtocolTabs } from './ProtocolTabs';
import { ServerRow } from './ServerRow';
import { checkAllDisabled, DISCONNECT_FIRST, sortBasis, TAB_PANEL, tabId } from './serverList';
import { SortToggle } from './SortToggle';

export function ServersPanel() {
  const page = usePage();
  const state = usePageState();
  const isLocked = locked(state);
  const { subscription, serverList } = state;
  const { servers } = subscription.summary;
  const connected = state.connection.status.connected;
  const results = new Map(state.nodeChecks.status.results.map((r) => [r.serverId, r]));
  const filtered = visibleServers(servers, serverList.search, serverList.protocolFilter);
  // During a run the list keeps the order of the results it started from, so
  // that the rows move once, when the run has new figures, and not before.
  const basis = sortBasis(state);
  const shown =
    serverList.sortByLatency && hasLatencies(basis)
      ? byLatency(filtered, new Map(basis.map((r) => [r.serverId, r])))
      : filtered;
  // "Проверить снова" starts a whole run, as "Проверить все" does, when that one could.
  const checkAgain = checkAllDisabled(state) ? null : () => void page.nodeChecks.start();
  return (
    <>
      <div class="panel-head">
        <div>
          <h2>Локации</h2>
          <p class="muted">{`${countText(servers.length, CONNECTIONS)} в вашей подписке`}</p>
        </div>
        <button type="button" class="secondary" disabled={isLocked} onClick={() => void page.subscription.refresh()}>
          {updatingServers(state) ? 'Обновление…' : '↻ Обновить'}
        </button>
      </div>
      {subscription.refreshNotice && (
        <p class="muted small refresh-notice" role="status">
          {subscription.refreshNotice}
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
          value={serverList.search}
          onInput={(e) => page.store.update('serverList', { search: e.currentTarget.value })}
        />
        <ProtocolTabs />
      </div>
      {connected && <p class="notice info">{DISCONNECT_FIRST}</p>}
      <div
        role="tabpanel"
        id={TAB_PANEL}
        aria-labelledby={tabId(PROTOCOL_FILTERS.indexOf(serverList.protocolFilter))}
        class="servers-tabpanel"
      >
        {shown.length > 0 ? (
          <ul class="server-list" aria-label="Серверы">
            {shown.map((server) => (
              <ServerRow
                key={server.id}
                server={server}
                selected={server.id === subscription.summary.selectedServerId}
                result={results.get(server.id)}
                disabled={isLocked}
                lockedReason={connected ? DISCONNECT_FIRST : undefined}
                now={state.page.now}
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
