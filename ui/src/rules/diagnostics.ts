// The diagnostics section's words and its plain-text report. Pure: the page
// state and the answer of `diagnostics` in, text out.
import type { Diagnostics, JournalRecord } from '../ipc';
import { DIAGNOSTICS_TEXTS as T, DIAGNOSTICS_WORDS as WORDS } from '../texts';
import { readServerName } from './flags';

/** The record's time in the user's local time, Russian style. */
export function recordTime(ts: number): string {
  return new Date(ts * 1000).toLocaleString('ru-RU');
}

export function eventLabel(event: string): string {
  return WORDS.events[event] ?? event;
}

/** The routing-mode word of the last session ("selected-xhttp") in the user's words. */
export function routingWord(mode: string): string {
  return WORDS.routingModes[mode] ?? mode;
}

const KEY_VALUES = /^[a-z_]+=[^\s,=]+(?:[\s,]+[a-z_]+=[^\s,=]+)*$/;

/**
 * A journal detail in the user's words: each "key=value" becomes "word: value".
 * A key without a word, or a detail that is free text, is kept as it is.
 */
export function detailText(detail: string): string {
  if (!KEY_VALUES.test(detail)) return detail;
  return detail
    .split(/[\s,]+/)
    .map((part) => {
      const [key, value] = part.split('=') as [string, string];
      const word = WORDS.detailKeys[key];
      return word ? `${word}: ${value}` : part;
    })
    .join(', ');
}

/** The record's server as the list names it: the flag's country code apart from the name. */
export function recordServer(record: Pick<JournalRecord, 'server'>) {
  return readServerName(record.server);
}

/** What the record says beyond its event: the probe's outcome and the detail. */
export function recordMessage(record: JournalRecord): string {
  const parts: string[] = [];
  if (record.gstatic !== undefined || record.cloudflare !== undefined)
    parts.push(T.probeAnswered(Number(record.gstatic === true) + Number(record.cloudflare === true)));
  if (record.detail) parts.push(detailText(record.detail));
  return parts.join(' · ');
}

export interface InstallationLine {
  label: string;
  value: string;
}

const presence = (present: boolean) => (present ? T.present : T.absent);

/** The installation's state as label and value pairs, in the order shown. */
export function installationLines(d: Diagnostics, routingLabel: string): InstallationLine[] {
  return [
    { label: T.version, value: d.version },
    { label: T.controller, value: d.controllerServing ? T.controllerServing : T.controllerIdle },
    { label: T.controllerMissing, value: presence(d.controllerPresent) },
    { label: T.xray, value: presence(d.xrayPresent) },
    { label: T.singBox, value: presence(d.singBoxPresent) },
    { label: T.routingMode, value: routingLabel },
    { label: T.lastSessionMode, value: d.routingMode === null ? T.noSession : routingWord(d.routingMode) },
    {
      label: T.connection,
      value: d.connected === null ? T.unknown : d.connected ? T.connected : T.disconnected,
    },
    { label: T.message, value: d.message },
  ];
}

/**
 * The report for support: the installation's state and the records, one per
 * line. Every value comes from `diagnostics`, which has already taken the
 * secrets out, or is one of the page's own words.
 */
export function diagnosticsReport(d: Diagnostics, routingLabel: string, now: number): string {
  const lines = [T.reportTitle, `${T.reportCreated}: ${new Date(now).toLocaleString('ru-RU')}`, ''];
  for (const line of installationLines(d, routingLabel)) lines.push(`${line.label}: ${line.value}`);
  lines.push('', `${T.reportJournal}:`);
  if (d.records.length === 0) lines.push(T.reportJournalEmpty);
  for (const record of d.records) {
    const message = recordMessage(record);
    lines.push(
      [
        recordTime(record.ts),
        eventLabel(record.event),
        recordServer(record).displayName,
        ...(message ? [message] : []),
      ].join(' · '),
    );
  }
  return `${lines.join('\n')}\n`;
}
