import { messageOf, type SubscriptionPage, type SubscriptionSummary } from '../ipc';
import { localTime } from '../rules/format';
import { countText, SERVERS } from '../rules/plural';
import type { ConnectionModel } from './connection';
import { locked, withSubscription } from './derived';
import type { ModelEnv } from './env';
import { EMPTY_SUBSCRIPTION, type EntryGroup } from './state';

export const STARTUP_REFRESH_FAILED = 'Не удалось обновить серверы. Используется сохранённая подписка.';

/** What a refresh by the user brought: "Список обновлён в 14:05:12: 12 серверов." */
export function refreshedText(summary: SubscriptionSummary, now: number): string {
  return `Список обновлён в ${localTime(now)}: ${countText(summary.servers.length, SERVERS)}.`;
}

/** The stored subscription: start-up load, selection, refresh, import and the service's pages. */
export class SubscriptionModel {
  constructor(
    private readonly env: ModelEnv,
    private readonly connection: ConnectionModel,
  ) {}

  /**
   * Loads the stored subscription; with the VPN off the servers are refreshed
   * from the provider at once, so a stale list is never the first thing shown.
   */
  async load(): Promise<void> {
    const { store, commands } = this.env;
    store.set({ subscriptionBusy: true });
    try {
      const summary = await commands.getSubscription();
      store.set((s) => ({ ...withSubscription(s, summary), subscriptionError: '', subscriptionLoaded: true }));
      if (summary.configured) await this.refreshWhenDisconnected();
    } catch (error) {
      store.set((s) => ({
        ...withSubscription(s, EMPTY_SUBSCRIPTION),
        subscriptionError: messageOf(error),
        subscriptionLoaded: true,
      }));
    } finally {
      store.set({ subscriptionBusy: false });
    }
  }

  private async refreshWhenDisconnected(): Promise<void> {
    const { store, commands } = this.env;
    const flight = this.connection.statusFlight();
    let status;
    try {
      status = await flight.answer;
    } catch {
      // The regular status poll reports this failure.
      return;
    }
    if (store.state.operationEpoch !== flight.epoch) return;
    store.set((s) => this.connection.statusPatch(s, status));
    if (status.connected) return;
    try {
      const summary = await commands.refreshSubscription();
      store.set((s) => withSubscription(s, summary));
    } catch {
      store.set({ subscriptionError: STARTUP_REFRESH_FAILED });
    }
  }

  async select(serverId: string): Promise<void> {
    const { store, commands } = this.env;
    const s = store.state;
    if (s.status.connected || s.connecting || s.subscriptionBusy || s.nodeChecks.running) return;
    // Locked like any subscription request, but a selection refreshes nothing:
    // the buttons keep their labels instead of flashing "Обновляю серверы…".
    store.set({ subscriptionBusy: true, selectingServer: true, subscriptionError: '' });
    try {
      const summary = await commands.selectServer(serverId);
      store.set((st) => withSubscription(st, summary));
    } catch (error) {
      store.set({ subscriptionError: messageOf(error) });
    } finally {
      store.set({ subscriptionBusy: false, selectingServer: false });
    }
  }

  async refresh(): Promise<void> {
    const { store, commands } = this.env;
    const s = store.state;
    if (s.subscriptionBusy || s.status.connected || s.nodeChecks.running) return;
    store.set({ subscriptionBusy: true, subscriptionError: '', refreshNotice: '' });
    try {
      const summary = await commands.refreshSubscription();
      store.set((st) => ({
        ...withSubscription(st, summary),
        refreshNotice: refreshedText(summary, this.env.clock()),
      }));
    } catch (error) {
      store.set({ subscriptionError: messageOf(error) });
    } finally {
      store.set({ subscriptionBusy: false });
    }
  }

  /** "Удалить подписку" asks first; the question is not asked while locked. */
  askRemove(removeConfirmOpen: boolean): void {
    if (removeConfirmOpen && locked(this.env.store.state)) return;
    this.env.store.set({ removeConfirmOpen });
  }

  /**
   * Forgets the subscription (VPN off, as for an import): the page is back in
   * its first-start state, on the connection section with the offer to add one.
   */
  async remove(): Promise<void> {
    const { store, commands } = this.env;
    if (locked(store.state)) return;
    store.set({ subscriptionBusy: true, subscriptionError: '', removeConfirmOpen: false });
    try {
      const summary = await commands.removeSubscription();
      store.set((s) => ({
        ...withSubscription(s, summary),
        usage: null,
        autoRefreshFailed: false,
        section: 'connection',
      }));
    } catch (error) {
      store.set({ subscriptionError: messageOf(error) });
    } finally {
      store.set({ subscriptionBusy: false });
    }
  }

  /** Opens the dialog with no failure of an earlier attempt or of another action in it. */
  openDialog(): void {
    this.env.store.set((s) => ({ dialogOpen: true, dialogError: '', updates: { ...s.updates, popoverOpen: false } }));
  }

  /** The dialog cannot be closed while its request runs. */
  closeDialog(): void {
    if (this.env.store.state.subscriptionBusy) return;
    this.env.store.set({ dialogOpen: false });
  }

  /** Typing another link answers the failure of the last one: its notice goes. */
  setLinkInput(linkInput: string): void {
    const s = this.env.store.state;
    this.env.store.set(linkInput === s.linkInput ? {} : { linkInput, dialogError: '' });
  }

  async add(): Promise<void> {
    const { store, commands } = this.env;
    const link = store.state.linkInput.trim();
    if (store.state.subscriptionBusy || !link) return;
    store.set({ subscriptionBusy: true, dialogError: '' });
    try {
      const summary = await commands.importSubscription(link);
      // A working subscription answers every earlier failure of the subscription.
      store.set((s) => ({ ...withSubscription(s, summary), linkInput: '', dialogOpen: false, subscriptionError: '' }));
    } catch (error) {
      store.set({ dialogError: messageOf(error) });
    } finally {
      store.set({ subscriptionBusy: false });
    }
  }

  async openPage(group: EntryGroup, page: SubscriptionPage): Promise<void> {
    const { store, commands } = this.env;
    const setError = (text: string) => store.set((s) => ({ entryErrors: { ...s.entryErrors, [group]: text } }));
    setError('');
    try {
      await commands.openSubscriptionPage(page);
    } catch {
      // The opener's own message names a program the user cannot act on;
      // the address lets them get there by hand.
      setError(`Не удалось открыть браузер. Перейдите на ${this.env.webDomain}.`);
    }
  }
}
