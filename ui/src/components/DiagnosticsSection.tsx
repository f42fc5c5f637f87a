import { eventLabel, installationLines, recordMessage, recordServer, recordTime } from '../rules/diagnostics';
import { modeLabel } from '../rules/routing';
import { DIAGNOSTICS_TEXTS as T } from '../texts';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { FlagTile } from './FlagTile';
import { PreferencesPanel } from './PreferencesPanel';

export function DiagnosticsSection() {
  const page = usePage();
  const state = usePageState();
  const { info: d, error, reportNotice, reportFailed } = state.diagnostics;
  return (
    <section class="panel diagnostics-panel" aria-label={T.installationHeading}>
      <div class="panel-head">
        <div>
          <h2>{T.installationHeading}</h2>
        </div>
        <button type="button" class="primary" disabled={!d} onClick={() => void page.diagnostics.copyReport()}>
          {T.copy}
        </button>
      </div>
      {reportNotice && (
        <p class={reportFailed ? 'notice error' : 'notice info'} role={reportFailed ? 'alert' : 'status'}>
          {reportNotice}
        </p>
      )}
      <ErrorNotice text={error} onDismiss={() => page.dismiss('diagnosticsError')} />
      {d ? (
        <>
          <dl class="diagnostics-facts">
            {installationLines(d, modeLabel(state.routing.mode)).map((line) => (
              <div key={line.label}>
                <dt>{line.label}</dt>
                <dd>{line.value}</dd>
              </div>
            ))}
          </dl>
          <h2>{T.journalHeading}</h2>
          <p class="muted small">{T.journalHint}</p>
          {d.records.length === 0 ? (
            <div class="empty-state small">
              <p>{T.journalEmpty}</p>
            </div>
          ) : (
            <div class="journal-scroll" tabIndex={0} role="region" aria-label={T.journalHeading}>
              <table class="journal">
                <thead>
                  <tr>
                    <th scope="col">{T.time}</th>
                    <th scope="col">{T.event}</th>
                    <th scope="col">{T.server}</th>
                    <th scope="col">{T.details}</th>
                  </tr>
                </thead>
                <tbody>
                  {d.records.map((record, index) => (
                    <tr key={`${record.ts}-${index}`}>
                      <td class="journal-time">{recordTime(record.ts)}</td>
                      <td>{eventLabel(record.event)}</td>
                      <td>
                        <ServerName name={record.server} />
                      </td>
                      <td>{recordMessage(record)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      ) : (
        !error && <p class="muted">{T.loading}</p>
      )}
      <PreferencesPanel />
    </section>
  );
}

/** The server as the list shows it: the flag as a picture, then the name without it. */
function ServerName({ name }: { name: string }) {
  const label = recordServer({ server: name });
  return (
    <span class="journal-server">
      {label.countryCode && <FlagTile code={label.countryCode} />}
      <span>{label.displayName}</span>
    </span>
  );
}
