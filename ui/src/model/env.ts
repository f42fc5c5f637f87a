import type { Commands } from '../ipc';
import type { KeyValueStore } from '../rules/routing';
import type { Store } from './store';
import type { PageState } from './state';

/** What every part of the page model works with. */
export interface ModelEnv {
  store: Store<PageState>;
  commands: Commands;
  storage: KeyValueStore;
  /** Milliseconds since the Unix epoch. */
  clock: () => number;
  /** The service's web domain, as the application served it with the page. */
  webDomain: string;
}
