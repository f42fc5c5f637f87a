import { readServerName } from '../rules/flags';
import { fastestServer } from '../rules/fastest';
import { actionRunning } from '../model/derived';
import { FASTEST_TEXTS as T } from '../texts';
import { usePage, usePageState } from './context';

/** "Выбрать самый быстрый" beside the node-check tools, with the reason when it cannot. */
export function FastestServer() {
  const page = usePage();
  const state = usePageState();
  const { servers, selectedServerId } = state.subscription.summary;
  const choice = fastestServer({
    servers,
    selectedServerId,
    nodeChecks: state.nodeChecks.status,
    connected: state.connection.status.connected,
    busy: actionRunning(state),
  });
  return (
    <div class="fastest">
      <button
        type="button"
        class="secondary"
        // Not `disabled`: the button makes itself unavailable by choosing, and a
        // disabled button would drop the keyboard focus to the document.
        aria-disabled={!choice.available}
        aria-describedby="fastest-note"
        onClick={() => {
          if (choice.available) void page.subscription.select(choice.server.id);
        }}
      >
        {T.action}
      </button>
      <span id="fastest-note" class="muted small">
        {choice.available ? T.choice(readServerName(choice.server.name).displayName, choice.latencyMs) : choice.reason}
      </span>
    </div>
  );
}
