import { messageOf } from '../ipc';
import { withSubscription } from './derived';
import type { ModelEnv } from './env';
import { isInstalling } from './state';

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
      this.env.store.set((s) =>
        offer?.id === s.offer?.id ? { offer } : { offer, offerError: '', ...(offer ? { offerAccepted: '' } : {}) },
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
    const busy = s.connecting || s.subscriptionBusy || isInstalling(s);
    if (!s.offer || s.status.connected || busy || s.accepting) return;
    const { id, host } = s.offer;
    const replacing = s.subscription.configured;
    store.set({ accepting: true, offerError: '' });
    try {
      const summary = await commands.acceptImport(id);
      this.m_settled.add(id);
      store.set((st) => ({
        ...withSubscription(st, summary),
        subscriptionError: '',
        dialogOpen: false,
        section: 'connection',
        offer: null,
        offerAccepted: `${replacing ? 'Подписка заменена' : 'Подписка добавлена'}: ${host}`,
      }));
    } catch (error) {
      store.set({ offerError: messageOf(error) });
    } finally {
      store.set({ accepting: false });
    }
  }

  async dismiss(): Promise<void> {
    const { store, commands } = this.env;
    const { offer, accepting } = store.state;
    if (!offer || accepting) return;
    try {
      await commands.dismissImport(offer.id);
      this.m_settled.add(offer.id);
      store.set({ offer: null, offerError: '' });
    } catch {
      // The offer stays so that the user sees why it did not go away.
      store.set({ offerError: DISMISS_FAILED });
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
