import { messageOf } from '../ipc';
import { actionRunning, withSubscription } from './derived';
import type { ModelEnv } from './env';

export const OFFER_INTERVAL_MS = 1000;
export const DISMISS_FAILED = 'Не удалось закрыть предложение. Попробуйте ещё раз.';

/** A subscription link handed over by the browser, waiting for the user's answer. */
export class OfferModel {
  private m_lookOpen = false;
  // Offers this page already accepted or dismissed: a look that was under way
  // at that moment may still report one, and must not bring the panel back.
  private readonly m_settled = new Set<string>();

  constructor(private readonly env: ModelEnv) {}

  async look(): Promise<void> {
    if (this.m_lookOpen) return;
    this.m_lookOpen = true;
    try {
      const found = await this.env.commands.pendingImport();
      const offer = found && !this.m_settled.has(found.id) ? found : null;
      this.env.store.update('offer', (s) =>
        offer?.id === s.pending?.id
          ? { pending: offer }
          : { pending: offer, error: '', ...(offer ? { accepted: '' } : {}) },
      );
    } catch {
      // The next look tries again.
    } finally {
      this.m_lookOpen = false;
    }
  }

  async accept(): Promise<void> {
    const { store, commands } = this.env;
    const s = store.state;
    const { pending } = s.offer;
    if (!pending || s.connection.status.connected || actionRunning(s) || s.offer.task !== 'idle') return;
    const { id, host } = pending;
    const replacing = s.subscription.summary.configured;
    store.update('offer', { task: 'accepting', error: '' });
    try {
      const summary = await commands.acceptImport(id);
      this.m_settled.add(id);
      store.patch((st) => ({
        ...withSubscription(st, summary, { error: '', dialogOpen: false }),
        page: { section: 'connection' },
        offer: {
          pending: null,
          accepted: `${replacing ? 'Подписка заменена' : 'Подписка добавлена'}: ${host}`,
        },
      }));
    } catch (error) {
      store.update('offer', { error: messageOf(error) });
    } finally {
      store.update('offer', { task: 'idle' });
    }
  }

  async dismiss(): Promise<void> {
    const { store, commands } = this.env;
    const { pending, task } = store.state.offer;
    if (!pending || task !== 'idle') return;
    try {
      await commands.dismissImport(pending.id);
      this.m_settled.add(pending.id);
      store.update('offer', { pending: null, error: '' });
    } catch {
      // The offer stays so that the user sees why it did not go away.
      store.update('offer', { error: DISMISS_FAILED });
    }
  }

  /** Looks now, on the application's event, on window focus and every second. */
  start(): () => void {
    const look = () => void this.look();
    look();
    const unlisten = this.env.commands.onImportOffered(look);
    window.addEventListener('focus', look);
    const timer = setInterval(look, OFFER_INTERVAL_MS);
    return () => {
      unlisten();
      window.removeEventListener('focus', look);
      clearInterval(timer);
    };
  }
}
