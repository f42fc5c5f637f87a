import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { getSubscription, type SubscriptionSummary } from './ipc';

function App() {
  const [summary, setSummary] = useState<SubscriptionSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    getSubscription().then(setSummary, (message: unknown) => setError(String(message)));
  }, []);
  return (
    <main>
      <h1>Tovalk VPN</h1>
      {error && <p role="alert">{error}</p>}
      {summary && <pre data-testid="subscription">{JSON.stringify(summary)}</pre>}
    </main>
  );
}

render(<App />, document.getElementById('app')!);
