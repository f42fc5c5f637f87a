import { messageOf, type VpnStatus } from '../ipc';
import { isStale } from '../rules/badge';
import { connectBlocked } from '../rules/connection';
import { connectInputs } from './derived';
import type { ModelEnv } from './env';
import type { PageState } from './state';
import { sameValue } from './store';

export const STATUS_INTERVAL_MS = 3000;
export const CLOCK_INTERVAL_MS = 1000;

/**
 * A status failure: a closed notice stays closed while the same failure
 * repeats, and comes back with a different one or after a success.
 */
function statusErrorPatch(statusError: string, s?: PageState): Partial<PageState> {
  const hidden = s !== undefined && s.statusErrorHidden && s.statusError === statusError;
  return { statusError, statusErrorHidden: hidden, statusKnown: true };
}

interface StatusFlight {
  epoch: number;
  answer: Promise<VpnStatus>;
}

/** Connection status, its polling, and connecting and disconnecting. */
export class ConnectionModel {
  private m_flight: StatusFlight | null = null;

  constructor(private readonly env: ModelEnv) {}

  /**
   * Stores a status; the timer starts or stops when the connected flag flips.
   * It counts from the tunnel's own start when the application knows it, so
   * a reloaded page or a restarted application goes on with the same count;
   * else from the answer that first said connected.
   * A connect or disconnect failure speaks of the situation it met: once a
   * later answer shows another one, it no longer applies. (The status asked
   * right after the failure, while the operation still runs, is the
   * situation the failure left behind.)
   */
  statusPatch(s: PageState, status: VpnStatus): Partial<PageState> {
    const moved = !s.connecting && !sameValue(status, s.status);
    const patch: Partial<PageState> = moved
      ? { status, statusKnown: true, connectError: '' }
      : { status, statusKnown: true };
    const since = status.connected ? status.connected_since : undefined;
    if (status.connected === s.status.connected) {
      return since === undefined || since === s.connectedSince ? patch : { ...patch, connectedSince: since };
    }
    const now = this.env.clock();
    return { ...patch, now, connectedSince: status.connected ? (since ?? now) : null };
  }

  /**
   * The clock is seen only in the connection timer and in badges turning
   * stale; a tick that changes neither is not stored, so an idle page stays still.
   */
  tick(): void {
    const { store, clock } = this.env;
    const now = clock();
    const s = store.state;
    const seen = s.status.connected || s.nodeChecks.results.some((r) => isStale(r, s.now) !== isStale(r, now));
    if (seen) store.set({ now });
  }

  /**
   * At most one `vpn_status` is in flight: a second asker joins it. The flight
   * carries the operation epoch at which it was sent, so that an answer asked
   * for before a connect or disconnect can be recognised and dropped.
   */
  statusFlight(): StatusFlight {
    if (!this.m_flight) {
      const answer = this.env.commands.vpnStatus();
      const flight: StatusFlight = { epoch: this.env.store.state.operationEpoch, answer };
      this.m_flight = flight;
      const land = () => {
        if (this.m_flight === flight) this.m_flight = null;
      };
      answer.then(land, land);
    }
    return this.m_flight;
  }

  async pollStatus(): Promise<void> {
    const { store } = this.env;
    const flight = this.statusFlight();
    try {
      const status = await flight.answer;
      if (store.state.operationEpoch !== flight.epoch) return;
      store.set((s) => ({ ...this.statusPatch(s, status), ...statusErrorPatch('') }));
    } catch (error) {
      if (store.state.operationEpoch !== flight.epoch) return;
      store.set((s) => statusErrorPatch(messageOf(error), s));
    }
  }

  async toggleConnection(): Promise<void> {
    const { store, commands } = this.env;
    const s = store.state;
    if (connectBlocked(connectInputs(s))) return;
    const wasConnected = s.status.connected;
    store.set((st) => ({
      connecting: true,
      disconnecting: wasConnected,
      operationEpoch: st.operationEpoch + 1,
      connectError: '',
    }));
    try {
      const status = wasConnected ? await commands.stopVpn() : await commands.startVpn(s.routingMode, [...s.selection]);
      store.set((st) => ({ ...this.statusPatch(st, status), ...statusErrorPatch('') }));
    } catch (error) {
      store.set({ connectError: messageOf(error) });
      // The operation may have half-happened: ask the application what is true
      // now. The poll is awaited so that its answer lands before the epoch moves.
      await this.pollStatus();
    } finally {
      store.set((st) => ({ operationEpoch: st.operationEpoch + 1, connecting: false, disconnecting: false }));
    }
  }

  /** Starts the status polling and the one-second clock; returns the stopper. */
  start(): () => void {
    void this.pollStatus();
    const poll = setInterval(() => void this.pollStatus(), STATUS_INTERVAL_MS);
    const tick = setInterval(() => this.tick(), CLOCK_INTERVAL_MS);
    return () => {
      clearInterval(poll);
      clearInterval(tick);
    };
  }
}
