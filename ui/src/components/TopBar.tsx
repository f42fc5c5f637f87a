import { statusPill } from '../rules/connection';
import { pillInputs } from '../model/derived';
import type { Section } from '../model/state';
import { usePageState } from './context';
import { DIAGNOSTICS_TITLE } from '../texts';

const TITLES: Record<Section, string> = {
  connection: 'Подключение',
  routing: 'Ваши правила',
  subscription: 'Ваша подписка',
  diagnostics: DIAGNOSTICS_TITLE,
};

export function TopBar() {
  const state = usePageState();
  const pill = statusPill(pillInputs(state));
  return (
    <header class="topbar">
      <div>
        <div class="eyebrow">TOVALK VPN</div>
        {/* Focusable by the page only: it takes the focus when the control above it goes away. */}
        <h1 class="section-title" tabIndex={-1}>
          {TITLES[state.page.section]}
        </h1>
      </div>
      <div class={`status-pill ${pill.tone}`.trim()} role="status">
        {pill.text}
      </div>
    </header>
  );
}
