import { messageOf } from '../ipc';
import { diagnosticsReport } from '../rules/diagnostics';
import { modeLabel } from '../rules/routing';
import { DIAGNOSTICS_TEXTS } from '../texts';
import type { ModelEnv } from './env';

/** How long "Отчёт скопирован" stays before it goes away by itself. */
export const REPORT_NOTICE_MS = 5000;

/** How often the open diagnostics section asks again. */
export const DIAGNOSTICS_POLL_INTERVAL_MS = 2000;

/** The diagnostics section: asked for while it is open, and the report copied from it. */
export class DiagnosticsModel {
  private m_inFlight = false;
  private m_noticeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly env: ModelEnv) {}

  /**
   * Polls while the section is open, and only then: a page that never shows
   * it keeps no timer for it. Returns the function that stops everything.
   */
  start(): () => void {
    let timer: ReturnType<typeof setInterval> | null = null;
    const follow = () => {
      const open = this.env.store.state.page.section === 'diagnostics';
      if (open && timer === null) timer = setInterval(() => void this.refresh(), DIAGNOSTICS_POLL_INTERVAL_MS);
      if (!open && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
    const unsubscribe = this.env.store.subscribe(follow);
    follow();
    return () => {
      unsubscribe();
      if (timer !== null) clearInterval(timer);
    };
  }

  async refresh(): Promise<void> {
    if (this.m_inFlight) return;
    this.m_inFlight = true;
    const { store, commands } = this.env;
    try {
      const info = await commands.diagnostics();
      store.update('diagnostics', { info, error: '' });
    } catch (error) {
      store.update('diagnostics', { error: messageOf(error) });
    } finally {
      this.m_inFlight = false;
    }
  }

  /** The report of what the section shows now. */
  report(): string | null {
    const s = this.env.store.state;
    if (!s.diagnostics.info) return null;
    return diagnosticsReport(s.diagnostics.info, modeLabel(s.routing.mode), this.env.clock());
  }

  async copyReport(): Promise<void> {
    const { store, commands } = this.env;
    if (this.m_noticeTimer !== null) clearTimeout(this.m_noticeTimer);
    this.m_noticeTimer = null;
    store.update('diagnostics', { reportNotice: '', reportFailed: false });
    const report = this.report();
    if (report === null) return;
    try {
      await commands.copyText(report);
      store.update('diagnostics', { reportNotice: DIAGNOSTICS_TEXTS.copied, reportFailed: false });
      // A success needs no answer from the user; a failure stays until the next try.
      this.m_noticeTimer = setTimeout(() => {
        this.m_noticeTimer = null;
        store.update('diagnostics', { reportNotice: '' });
      }, REPORT_NOTICE_MS);
    } catch {
      store.update('diagnostics', { reportNotice: DIAGNOSTICS_TEXTS.copyFailed, reportFailed: true });
    }
  }
}
