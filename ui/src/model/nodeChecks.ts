import { messageOf } from '../ipc';
import { abandoned } from '../rules/badge';
import type { ModelEnv } from './env';

export const NODE_POLL_INTERVAL_MS = 250;
export const CANCEL_FAILED = 'Не удалось остановить проверку. Она завершится по тайм-ауту.';

/** Checks of every server: one run at a time, with progress polled while it runs. */
export class NodeCheckModel {
  private m_runToken = 0;
  private m_currentRun: number | null = null;

  constructor(private readonly env: ModelEnv) {}

  async start(): Promise<void> {
    const { store, commands } = this.env;
    if (this.m_currentRun !== null || store.state.nodeChecks.running) return;
    const token = ++this.m_runToken;
    this.m_currentRun = token;
    store.set((s) => ({
      nodeCheckError: '',
      sortResults: s.nodeChecks.results,
      nodeChecks: {
        running: true,
        results: s.subscription.servers.map((server) => ({
          serverId: server.id,
          state: 'queued' as const,
          latencyMs: null,
          checkedAt: null,
        })),
      },
    }));

    let pollOpen = false;
    const poll = setInterval(() => {
      if (pollOpen) return;
      pollOpen = true;
      commands
        .nodeCheckStatus()
        .then(
          (progress) => {
            // A progress answer that lands after the run ended would undo the final result.
            if (this.m_currentRun === token && progress.running) store.set({ nodeChecks: progress });
          },
          () => undefined,
        )
        .finally(() => {
          pollOpen = false;
        });
    }, NODE_POLL_INTERVAL_MS);

    try {
      const final = await commands.checkNodes();
      store.set({ nodeChecks: final });
    } catch (error) {
      store.set((s) => ({
        nodeCheckError: messageOf(error),
        nodeChecks: { running: false, results: abandoned(s.nodeChecks.results) },
      }));
    } finally {
      clearInterval(poll);
      this.m_currentRun = null;
    }
  }

  async cancel(): Promise<void> {
    try {
      await this.env.commands.cancelNodeChecks();
    } catch {
      this.env.store.set({ nodeCheckError: CANCEL_FAILED });
    }
  }
}
