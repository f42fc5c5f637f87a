import { useEffect, useReducer } from 'preact/hooks';
import { PREFERENCES_TEXTS as T, type PreferenceKey } from '../model/preferences';
import { usePage } from './context';
import { ErrorNotice } from './ErrorNotice';

const SWITCHES: PreferenceKey[] = ['keepInTray', 'startAtLogin', 'connectAtStart'];

/** "Настройки": the three desktop choices, each stored and applied as it is switched. */
export function PreferencesPanel() {
  const model = usePage().preferences;
  const [, redraw] = useReducer((n: number, _: void) => n + 1, 0);
  useEffect(() => model.store.subscribe(() => redraw()), [model]);
  const { preferences, saving, error } = model.store.state;
  return (
    <section class="preferences" aria-labelledby="preferences-heading">
      <h2 id="preferences-heading">{T.heading}</h2>
      {preferences ? (
        <ul class="preference-list">
          {SWITCHES.map((key) => (
            <li key={key}>
              <label>
                <input
                  type="checkbox"
                  role="switch"
                  checked={preferences[key]}
                  disabled={saving}
                  onChange={() => void model.toggle(key)}
                />
                <span>{T[key]}</span>
              </label>
            </li>
          ))}
        </ul>
      ) : (
        !error && <p class="muted">{T.loading}</p>
      )}
      <ErrorNotice text={error} />
    </section>
  );
}
