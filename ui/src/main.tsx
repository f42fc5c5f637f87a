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
