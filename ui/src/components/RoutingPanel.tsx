import { MODES, chipText } from '../rules/routing';
import { locked } from '../model/derived';
import { usePage, usePageState } from './context';

export function RoutingPanel() {
  const page = usePage();
  const state = usePageState();
  const isLocked = locked(state);
  const mode = state.routingMode;
  return (
    <section class="panel routing-panel" aria-label="Маршрутизация">
      <h2>Решайте, что идёт через VPN</h2>
      <p class="muted">Выберите режим, затем приложения и процессы.</p>
      <div class="modes">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            class={m.mode === mode ? 'mode active' : 'mode'}
            aria-pressed={m.mode === mode}
            disabled={isLocked}
            onClick={() => page.routing.setMode(m.mode)}
          >
            <span class="mode-icon" aria-hidden="true">
              {m.icon}
            </span>
            <span class="mode-text">
              <span class="mode-title">{m.title}</span>
              <span class="mode-explanation">{m.explanation}</span>
            </span>
            <span class="check-mark" aria-hidden="true">
              {m.mode === mode ? '✓' : ''}
            </span>
          </button>
        ))}
      </div>
      {mode === 'system' ? (
        <div class="routing-summary">
          <span class="mode-icon" aria-hidden="true">
            ◎
          </span>
          <div>
            <h3>Один маршрут для всего компьютера</h3>
            <p class="muted">Для отдельных приложений выберите один из двух других режимов.</p>
          </div>
        </div>
      ) : (
        <div class="routing-selection">
          <div class="selection-head">
            <div>
              <h3>
                {mode === 'selected' ? 'Через VPN' : 'Напрямую'}{' '}
                <span class="count">{state.selection.length}</span>
              </h3>
              <p class="muted">
                {mode === 'selected'
                  ? 'Остальные приложения подключаются напрямую.'
                  : 'Остальные приложения используют VPN.'}
              </p>
            </div>
            <button
              type="button"
              class="secondary"
              disabled={isLocked}
              onClick={() => page.routing.openPicker()}
            >
              Выбрать приложения
            </button>
          </div>
          <ul class="chips" aria-label="Выбранные приложения">
            {state.selection.map((target) => (
              <li key={target} class="chip" title={target}>
                {chipText(target, state.runningApps)}
              </li>
            ))}
          </ul>
          <p class="note">
            Правило процесса действует на все его экземпляры. Задача в терминале выбирается по её программе,
            например Python или Node.js.
          </p>
          <p class="note">
            Системный DNS может быть общим для приложений: в режиме «Выбранные через VPN» используется прямой
            защищённый DNS, в остальных — DNS через VPN.
          </p>
        </div>
      )}
      {isLocked && <p class="notice info">Правила можно изменить после отключения VPN.</p>}
    </section>
  );
}
