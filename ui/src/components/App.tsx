import { useEffect } from 'preact/hooks';
import { servedVersion } from '../config';
import { modeLabel } from '../rules/routing';
import { isInstalling, modalOpen } from '../model/derived';
import type { Section } from '../model/state';
import { usePage, usePageState } from './context';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { ImportOfferPanel } from './ImportOfferPanel';
import { ConnectionCard } from './ConnectionCard';
import { Notices } from './Notices';
import { ConnectionSection } from './ConnectionSection';
import { RoutingPanel } from './RoutingPanel';
import { SubscriptionPanel } from './SubscriptionPanel';
import { DiagnosticsSection } from './DiagnosticsSection';
import { SubscriptionDialog } from './SubscriptionDialog';
import { ProcessPicker } from './ProcessPicker';
import { useFocusKeeper } from './focusKeeper';
import { nextFocus } from './focusNext';

// After an action removed the focused control and named no successor, the
// connect button is what matters next.
const connectButton = () => document.querySelector<HTMLElement>('.connect-button');

const SECTIONS: Record<Section, () => preact.JSX.Element> = {
  connection: ConnectionSection,
  routing: RoutingPanel,
  subscription: SubscriptionPanel,
  diagnostics: DiagnosticsSection,
};

export function App() {
  const page = usePage();
  const state = usePageState();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') page.escape();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [page]);
  useFocusKeeper(nextFocus(connectButton));
  useEffect(() => {
    // Each section opens at its top, not where the last one was scrolled to.
    window.scrollTo(0, 0);
  }, [state.page.section]);

  const Active = SECTIONS[state.page.section];
  const mode = modeLabel(state.routing.mode);
  // Under a modal dialog nothing else can be reached, by pointer, keyboard or reader.
  const modal = modalOpen(state);
  return (
    <div class="shell">
      <Sidebar inert={modal} />
      <main class="workspace" inert={modal || isInstalling(state)}>
        <TopBar />
        {state.offer.pending && <ImportOfferPanel />}
        <ConnectionCard />
        <Notices />
        <Active />
        <footer class="footer">
          <span>{mode}</span>
          <span>Tovalk VPN · {servedVersion()}</span>
        </footer>
      </main>
      {state.routing.pickerOpen && <ProcessPicker />}
      {state.subscription.dialogOpen && <SubscriptionDialog />}
    </div>
  );
}
