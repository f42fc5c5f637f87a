import { servedWebDomain } from '../config';
import type { Commands } from '../ipc';
import { loadRoutingMode, loadSelection, type KeyValueStore } from '../rules/routing';
import { ConnectionModel } from './connection';
import { DiagnosticsModel } from './diagnostics';
import type { ModelEnv } from './env';
import { NodeCheckModel } from './nodeChecks';
import { OfferModel } from './offer';
import { PreferencesModel } from './preferences';
import { RoutingModel } from './routing';
import { modalOpen, subscriptionBusy } from './derived';
import { initialState, type EntryGroup, type NoticeKey, type PageState, type Section } from './state';
import { StatusIconModel } from './statusIcon';
import { Store, type SlicePatch } from './store';
import { SubscriptionModel } from './subscription';
import { UpdatesModel } from './updates';
import { UsageModel } from './usage';
import { ReconnectModel } from './reconnect';

/**
 * What closing each failure notice changes. A status failure only hides its
 * notice: the pill and the locks go on reporting it until the next answer
 * changes it.
 */
const DISMISSALS: Record<NoticeKey, SlicePatch<PageState>> = {
  connectError: { connection: { connectError: '' } },
  statusError: { connection: { statusErrorHidden: true } },
  subscriptionError: { subscription: { error: '' } },
  dialogError: { subscription: { dialogError: '' } },
  nodeCheckError: { nodeChecks: { error: '' } },
  appsError: { routing: { appsError: '' } },
  offerError: { offer: { error: '' } },
  updateError: { updates: { error: '' } },
  diagnosticsError: { diagnostics: { error: '' } },
};

/** The whole page model: shared state plus the actions of each screen. */
export class PageModel {
  readonly store: Store<PageState>;
  readonly connection: ConnectionModel;
  readonly subscription: SubscriptionModel;
  readonly nodeChecks: NodeCheckModel;
  readonly routing: RoutingModel;
  readonly offer: OfferModel;
  readonly updates: UpdatesModel;
  readonly diagnostics: DiagnosticsModel;
  readonly usage: UsageModel;
  readonly reconnect: ReconnectModel;
  readonly preferences: PreferencesModel;
  readonly statusIcon: StatusIconModel;

  constructor(
    commands: Commands,
    storage: KeyValueStore,
    clock: () => number = Date.now,
    webDomain: string = servedWebDomain(),
  ) {
    this.store = new Store(initialState(clock(), loadRoutingMode(storage), loadSelection(storage)));
    const env: ModelEnv = { store: this.store, commands, storage, clock, webDomain };
    this.connection = new ConnectionModel(env);
    this.subscription = new SubscriptionModel(env, this.connection);
    this.nodeChecks = new NodeCheckModel(env);
    this.routing = new RoutingModel(env);
    this.offer = new OfferModel(env);
    this.updates = new UpdatesModel(env);
    this.diagnostics = new DiagnosticsModel(env);
    this.usage = new UsageModel(env);
    this.reconnect = new ReconnectModel(env, this.connection);
    this.preferences = new PreferencesModel(env, this.connection);
    this.statusIcon = new StatusIconModel(env, this.connection);
  }

  /**
   * The start-up sequence; returns the function that stops every timer. The
   * three start-up requests go out at once, the application list last: it is
   * the slowest (the window lists processes for it), and what the user looks
   * at first is the subscription and the status.
   */
  start(): () => void {
    // The start-up refresh has just fetched the list: its information is
    // read again before anything decides that a refresh is due. After an
    // update the VPN comes back once that load is done.
    void this.subscription
      .load()
      .then(() => this.usage.load())
      .then(() => this.reconnect.resume());
    const stops = [
      this.connection.start(),
      this.offer.start(),
      this.updates.start(),
      this.diagnostics.start(),
      this.usage.start(),
      this.statusIcon.start(),
      this.preferences.start(),
    ];
    void this.routing.loadApps();
    return () => stops.forEach((stop) => stop());
  }

  showSection(section: Section): void {
    this.store.update('page', { section });
    if (section === 'diagnostics') void this.diagnostics.refresh();
  }

  /**
   * Escape closes the open dialog, but never while a subscription request
   * runs; without a dialog it closes the updates pop-over.
   */
  escape(): void {
    const s = this.store.state;
    if (modalOpen(s)) {
      if (!subscriptionBusy(s))
        this.store.patch({ routing: { pickerOpen: false }, subscription: { dialogOpen: false } });
    } else if (s.updates.popoverOpen) {
      this.updates.closePopover();
    }
  }

  /** Hides a failure notice until its action fails again. */
  dismiss(notice: NoticeKey): void {
    this.store.patch(DISMISSALS[notice]);
  }

  dismissEntryError(group: EntryGroup): void {
    this.store.update('subscription', (s) => ({ entryErrors: { ...s.entryErrors, [group]: '' } }));
  }
}
