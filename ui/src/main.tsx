import { render } from 'preact';
import { applicationCommands } from './ipc';
import { PageModel } from './model/page';
import { PageContext } from './components/context';
import { App } from './components/App';
import 'virtual:flags.css';
import './styles.css';

const page = new PageModel(applicationCommands, window.localStorage);
render(
  <PageContext.Provider value={page}>
    <App />
  </PageContext.Provider>,
  document.getElementById('root')!,
);
page.start();

declare global {
  interface Window {
    /** The number of state changes so far; only when the address asks with "countRenders". */
    __TOVALK_RENDERS__?: () => number;
  }
}
// Measurements of idle redraws read this; nothing else does.
if (new URLSearchParams(window.location.search).has('countRenders')) {
  window.__TOVALK_RENDERS__ = () => page.store.changes;
}
