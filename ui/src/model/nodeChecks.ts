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
    if (this.m_currentRun !== null || store.state.nodeChecks.status.running) return;
    const token = ++this.m_runToken;
    this.m_currentRun = token;
    store.patch((s) => ({
      serverList: { sortResults: s.nodeChecks.status.results },
      nodeChecks: {
        error: '',
        status: {
          running: true,
          results: s.subscription.summary.servers.map((server) => ({
            serverId: server.id,
            state: 'queued' as const,
            latencyMs: null,
            checkedAt: null,
          })),
        },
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
            if (this.m_currentRun === token && progress.running) store.update('nodeChecks', { status: progress });
          },
          () => undefined,
        )
        .finally(() => {
          pollOpen = false;
        });
    }, NODE_POLL_INTERVAL_MS);

    try {
      const final = await commands.checkNodes();
      store.update('nodeChecks', { status: final });
    } catch (error) {
      store.update('nodeChecks', (n) => ({
        error: messageOf(error),
        status: { running: false, results: abandoned(n.status.results) },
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
      this.env.store.update('nodeChecks', { error: CANCEL_FAILED });
    }
  }
}
