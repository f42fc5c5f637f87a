import { messageOf, type SubscriptionPage, type SubscriptionSummary } from '../ipc';
import { localTime } from '../rules/format';
import { countText, SERVERS } from '../rules/plural';
import type { ConnectionModel } from './connection';
import { connectionBusy, locked, subscriptionBusy, withSubscription } from './derived';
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
    store.update('subscription', { task: 'loading' });
    try {
      const summary = await commands.getSubscription();
      store.patch((s) => withSubscription(s, summary, { error: '', loaded: true }));
      if (summary.configured) await this.refreshWhenDisconnected();
    } catch (error) {
      store.patch((s) => withSubscription(s, EMPTY_SUBSCRIPTION, { error: messageOf(error), loaded: true }));
    } finally {
      store.update('subscription', { task: 'idle' });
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
    if (store.state.connection.operationEpoch !== flight.epoch) return;
    store.patch((s) => this.connection.statusPatch(s, status));
    if (status.connected) return;
    try {
      const summary = await commands.refreshSubscription();
      store.patch((s) => withSubscription(s, summary));
    } catch {
      store.update('subscription', { error: STARTUP_REFRESH_FAILED });
    }
  }

  async select(serverId: string): Promise<void> {
    const { store, commands } = this.env;
    const s = store.state;
    if (s.connection.status.connected || connectionBusy(s) || subscriptionBusy(s) || s.nodeChecks.status.running)
      return;
    // Locked like any subscription request, but a selection refreshes nothing:
    // the buttons keep their labels instead of flashing "Обновляю серверы…".
    store.update('subscription', { task: 'selecting', error: '' });
    try {
      const summary = await commands.selectServer(serverId);
      store.patch((st) => withSubscription(st, summary));
    } catch (error) {
      store.update('subscription', { error: messageOf(error) });
    } finally {
      store.update('subscription', { task: 'idle' });
    }
  }

  async refresh(): Promise<void> {
    const { store, commands } = this.env;
    const s = store.state;
    if (subscriptionBusy(s) || s.connection.status.connected || s.nodeChecks.status.running) return;
    store.update('subscription', { task: 'refreshing', error: '', refreshNotice: '' });
    try {
      const summary = await commands.refreshSubscription();
      store.patch((st) => withSubscription(st, summary, { refreshNotice: refreshedText(summary, this.env.clock()) }));
    } catch (error) {
      store.update('subscription', { error: messageOf(error) });
    } finally {
      store.update('subscription', { task: 'idle' });
    }
  }

  /** "Удалить подписку" asks first; the question is not asked while locked. */
  askRemove(removeConfirmOpen: boolean): void {
    if (removeConfirmOpen && locked(this.env.store.state)) return;
    this.env.store.update('subscription', { removeConfirmOpen });
  }

  /**
   * Forgets the subscription (VPN off, as for an import): the page is back in
   * its first-start state, on the connection section with the offer to add one.
   */
  async remove(): Promise<void> {
    const { store, commands } = this.env;
    if (locked(store.state)) return;
    store.update('subscription', { task: 'removing', error: '', removeConfirmOpen: false });
    try {
      const summary = await commands.removeSubscription();
      store.patch((s) => ({
        ...withSubscription(s, summary, { usage: null, autoRefreshFailed: false }),
        page: { section: 'connection' },
      }));
    } catch (error) {
      store.update('subscription', { error: messageOf(error) });
    } finally {
      store.update('subscription', { task: 'idle' });
    }
  }

  /** Opens the dialog with no failure of an earlier attempt or of another action in it. */
  openDialog(): void {
    this.env.store.patch({ subscription: { dialogOpen: true, dialogError: '' }, updates: { popoverOpen: false } });
  }

  /** The dialog cannot be closed while its request runs. */
  closeDialog(): void {
    if (subscriptionBusy(this.env.store.state)) return;
    this.env.store.update('subscription', { dialogOpen: false });
  }

  /** Typing another link answers the failure of the last one: its notice goes. */
  setLinkInput(linkInput: string): void {
    const s = this.env.store.state.subscription;
    this.env.store.update('subscription', linkInput === s.linkInput ? {} : { linkInput, dialogError: '' });
  }

  async add(): Promise<void> {
    const { store, commands } = this.env;
    const link = store.state.subscription.linkInput.trim();
    if (subscriptionBusy(store.state) || !link) return;
    store.update('subscription', { task: 'importing', dialogError: '' });
    try {
      const summary = await commands.importSubscription(link);
      // A working subscription answers every earlier failure of the subscription.
      store.patch((s) => withSubscription(s, summary, { linkInput: '', dialogOpen: false, error: '' }));
    } catch (error) {
      store.update('subscription', { dialogError: messageOf(error) });
    } finally {
      store.update('subscription', { task: 'idle' });
    }
  }

  async openPage(group: EntryGroup, page: SubscriptionPage): Promise<void> {
    const { store, commands } = this.env;
    const setError = (text: string) =>
      store.update('subscription', (s) => ({ entryErrors: { ...s.entryErrors, [group]: text } }));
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
