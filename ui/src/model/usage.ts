import { refreshDueAt } from '../rules/usage';
import { locked, modalOpen, withSubscription } from './derived';
import type { ModelEnv } from './env';
import type { PageState } from './state';

export const USAGE_POLL_INTERVAL_MS = 5000;
export const REFRESH_CHECK_INTERVAL_MS = 1000;
/** A failed automatic refresh is tried again after its interval, but at least this often. */
export const AUTO_RETRY_MS = 30 * 60 * 1000;

/**
 * The provider's information about the subscription, and the refresh that
 * comes due by itself: the same refresh as "↻ Обновить", but only while
 * nothing else runs and the VPN is off, and quiet when it fails.
 */
export class UsageModel {
  private m_asked = 0;
  private m_answered = 0;
  private m_notBefore = 0;

  constructor(private readonly env: ModelEnv) {}

  /**
   * Asks for the information; only the answer to the latest ask is shown, so
   * one asked before a refresh cannot bring back the time before it.
   * Failures keep what is shown.
   */
  async load(): Promise<void> {
    const asked = ++this.m_asked;
    try {
      const usage = await this.env.commands.subscriptionUsage();
      if (asked !== this.m_asked) return;
      this.env.store.update('subscription', (s) => ({ usage: s.summary.configured ? usage : null }));
    } catch {
      // The next poll asks again.
    } finally {
      if (asked === this.m_asked) this.m_answered = asked;
    }
  }

  /** Whether an automatic refresh may start now. */
  due(s: PageState, now: number): boolean {
    const { subscription, connection } = s;
    if (!subscription.loaded || !subscription.summary.configured || !connection.statusKnown || connection.statusError)
      return false;
    // Whatever locks the list (the VPN on, an operation, a run, an install) holds the refresh back too.
    if (locked(s)) return false;
    // A dialog or a question is the user's moment; the refresh waits for its end.
    if (modalOpen(s) || subscription.removeConfirmOpen) return false;
    // What is shown may be older than the list: wait for the answer on its way.
    if (now < this.m_notBefore || this.m_answered !== this.m_asked) return false;
    // Without any information (the start-up refresh failed, or an older
    // version stored the list) nothing is known to be due: the next refresh
    // that works brings it.
    return subscription.usage !== null && now >= refreshDueAt(subscription.usage);
  }

  async refreshIfDue(): Promise<void> {
    const { store, commands, clock } = this.env;
    const now = clock();
    if (!this.due(store.state, now)) return;
    const interval = (store.state.subscription.usage?.refreshIntervalSeconds ?? 3600) * 1000;
    this.m_notBefore = now + Math.min(interval, AUTO_RETRY_MS);
    store.update('subscription', { task: 'autoRefreshing' });
    try {
      const summary = await commands.refreshSubscription();
      store.patch((s) => withSubscription(s, summary, { autoRefreshFailed: false }));
    } catch {
      // Silent: the stored list stays in use, and the quiet line says when it was fetched.
      store.update('subscription', { autoRefreshFailed: true });
    } finally {
      store.update('subscription', { task: 'idle' });
    }
    await this.load();
  }

  /** Polls the information, follows changes of the subscription and runs due refreshes. */
  start(): () => void {
    const { store } = this.env;
    let seen = store.state.subscription.summary;
    const unsubscribe = store.subscribe(() => {
      if (store.state.subscription.summary === seen) return;
      seen = store.state.subscription.summary;
      if (!seen.configured) store.update('subscription', { usage: null, autoRefreshFailed: false });
      else void this.load();
    });
    const poll = setInterval(() => void this.load(), USAGE_POLL_INTERVAL_MS);
    const check = setInterval(() => void this.refreshIfDue(), REFRESH_CHECK_INTERVAL_MS);
    return () => {
      unsubscribe();
      clearInterval(poll);
      clearInterval(check);
    };
  }
}
