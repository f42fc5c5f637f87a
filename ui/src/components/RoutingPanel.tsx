import { useEffect, useRef } from 'preact/hooks';
import type { RoutingMode } from '../ipc';
import { MODES, chipText, switchConsequence } from '../rules/routing';
import { locked } from '../model/derived';
import { usePage, usePageState } from './context';

export function RoutingPanel() {
  const page = usePage();
  const state = usePageState();
  const isLocked = locked(state);
  const { mode, pendingMode: pending, selection, runningApps } = state.routing;
  const modeButtons = useRef<Partial<Record<RoutingMode, HTMLButtonElement | null>>>({});
  const confirm = useRef<HTMLButtonElement>(null);
  const asked = useRef<RoutingMode | null>(null);
  useEffect(() => {
    // The question takes the focus; once answered, the focus goes back to the
    // mode the user pressed (chosen now, or not).
    if (pending) confirm.current?.focus();
    else if (asked.current) modeButtons.current[asked.current]?.focus();
    asked.current = pending;
  }, [pending]);
  return (
    <section class="panel routing-panel" aria-label="Маршрутизация">
      <h2>Решайте, что идёт через VPN</h2>
      <p class="muted">Выберите режим, затем приложения и процессы.</p>
      <div class="modes">
        {MODES.map((m) => (
          <button
            key={m.mode}
            ref={(element) => {
              modeButtons.current[m.mode] = element;
            }}
            type="button"
            class={m.mode === mode ? 'mode active' : 'mode'}
            aria-pressed={m.mode === mode}
            disabled={isLocked}
            onClick={() => page.routing.chooseMode(m.mode)}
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
      {pending && (
        <div class="notice warning mode-switch" role="group" aria-labelledby="mode-switch-text">
          <p id="mode-switch-text">{switchConsequence(pending, selection.length)}</p>
          <div class="button-row">
            <button
              ref={confirm}
              type="button"
              class="primary"
              disabled={isLocked}
              onClick={() => page.routing.confirmMode()}
            >
              Переключить
            </button>
            <button type="button" class="secondary" onClick={() => page.routing.cancelMode()}>
              Оставить как было
            </button>
          </div>
        </div>
      )}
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
                {mode === 'selected' ? 'Через VPN' : 'Напрямую'} <span class="count">{selection.length}</span>
              </h3>
              <p class="muted">
                {mode === 'selected'
                  ? 'Остальные приложения подключаются напрямую.'
                  : 'Остальные приложения используют VPN.'}
              </p>
            </div>
            <button type="button" class="secondary" disabled={isLocked} onClick={() => page.routing.openPicker()}>
              Выбрать приложения
            </button>
          </div>
          <ul class="chips" aria-label="Выбранные приложения">
            {selection.map((target) => (
              <li key={target} class="chip" title={target}>
                {chipText(target, runningApps)}
              </li>
            ))}
          </ul>
          <p class="note">
            Правило процесса действует на все его экземпляры. Задача в терминале выбирается по её программе, например
            Python или Node.js.
          </p>
          <p class="note">
            Системный DNS может быть общим для приложений: в режиме «Выбранные через VPN» используется прямой защищённый
            DNS, в остальных — DNS через VPN.
          </p>
        </div>
      )}
      {isLocked && <p class="notice info">Правила можно изменить после отключения VPN.</p>}
    </section>
  );
}
