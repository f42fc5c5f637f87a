import { finishedCount } from '../rules/badge';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { checkAllDisabled } from './serverList';

export function NodeTools() {
  const page = usePage();
  const state = usePageState();
  const { running, results } = state.nodeChecks.status;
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
            ? `Проверено ${finishedCount(results)} из ${state.subscription.summary.servers.length}`
            : 'Доступность и задержка'}
        </div>
        <div class="muted small">
          {state.connection.status.connected
            ? 'Отключите Tovalk VPN, чтобы проверить серверы из вашей сети.'
            : 'Проверка проходит через каждый сервер. После смены сети запустите её снова.'}
        </div>
      </div>
      <ErrorNotice text={state.nodeChecks.error} onDismiss={() => page.dismiss('nodeCheckError')} />
    </div>
  );
}
