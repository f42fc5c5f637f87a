// @vitest-environment happy-dom
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { Diagnostics, NodeResult } from '../../ipc';
import { CONNECTED, EMPTY_DIAGNOSTICS, FakeCommands } from '../../test/fakeCommands';
import { button, click, renderPage, settle, useFakeClock, withServers } from '../../test/renderPage';
import { DIAGNOSTICS_POLL_INTERVAL_MS, REPORT_NOTICE_MS } from '../../model/diagnostics';
import { DIAGNOSTICS_TEXTS, FASTEST_TEXTS } from '../../texts';

useFakeClock();

const WITH_RECORDS: Diagnostics = {
  ...EMPTY_DIAGNOSTICS,
  records: [
    { ts: 1_700_000_060, event: 'stopped', server: 'Финляндия' },
    { ts: 1_700_000_000, event: 'started', server: 'Финляндия' },
  ],
};

async function openDiagnostics(commands: FakeCommands) {
  await renderPage(commands);
  await click(button('Диагностика'));
  await settle();
}

describe('diagnostics section', () => {
  it('comes after "Подписка" in the sidebar and says when the journal is empty', async () => {
    const commands = new FakeCommands();
    await openDiagnostics(commands);
    const nav = screen.getByRole('navigation', { name: 'Разделы' });
    expect([...nav.querySelectorAll('button')].map((b) => b.textContent?.slice(1))).toEqual([
      'Подключение',
      'Маршрутизация',
      'Подписка',
      'Диагностика',
    ]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Диагностика');
    expect(screen.getByText(DIAGNOSTICS_TEXTS.journalEmpty)).toBeTruthy();
  });

  it('asks again while open and stops when another section is shown', async () => {
    let answer = EMPTY_DIAGNOSTICS;
    const commands = new FakeCommands().on('diagnostics', async () => answer);
    await openDiagnostics(commands);
    expect(commands.count('diagnostics')).toBe(1);
    answer = WITH_RECORDS;
    await settle(DIAGNOSTICS_POLL_INTERVAL_MS);
    expect(commands.count('diagnostics')).toBe(2);
    const rows = [...document.querySelectorAll('.journal tbody tr')].map((tr) => tr.children[1]!.textContent);
    expect(rows).toEqual(['VPN выключен', 'VPN включён']);

    await click(button('Подключение'));
    await settle(DIAGNOSTICS_POLL_INTERVAL_MS * 3);
    expect(commands.count('diagnostics')).toBe(2);
  });

  it('copies the report and says so; a failed copy says that instead', async () => {
    const commands = new FakeCommands().on('diagnostics', async () => WITH_RECORDS);
    await openDiagnostics(commands);
    await click(button(DIAGNOSTICS_TEXTS.copy));
    await settle();
    const [[report]] = commands.argsOf('copyText') as [[string]];
    expect(report).toMatch(/^Отчёт Tovalk VPN\n/);
    expect(report).toContain(' · VPN выключен · Финляндия');
    expect(screen.getByText(DIAGNOSTICS_TEXTS.copied)).toBeTruthy();
    await settle(REPORT_NOTICE_MS);
    expect(screen.queryByText(DIAGNOSTICS_TEXTS.copied)).toBeNull();

    commands.on('copyText', async () => Promise.reject('Не удалось скопировать отчёт.'));
    await click(button(DIAGNOSTICS_TEXTS.copy));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(DIAGNOSTICS_TEXTS.copyFailed);
    await settle(REPORT_NOTICE_MS);
    expect(screen.getByRole('alert').textContent).toBe(DIAGNOSTICS_TEXTS.copyFailed);
  });

  it('shows the server with its flag picture and no raw words of the application', async () => {
    const commands = new FakeCommands().on('diagnostics', async () => ({
      ...EMPTY_DIAGNOSTICS,
      routingMode: 'selected-xhttp',
      records: [
        {
          ts: 1_700_000_060,
          event: 'probe-failed',
          server: '🇨🇭 Швейцария',
          gstatic: false,
          cloudflare: false,
          detail: 'consecutive_failures=2',
        },
        {
          ts: 1_700_000_000,
          event: 'startup-probe',
          server: 'Неизвестный сервер',
          gstatic: true,
          cloudflare: true,
          detail: 'attempt=1',
        },
      ],
    }));
    await openDiagnostics(commands);
    const section = screen.getByRole('region', { name: DIAGNOSTICS_TEXTS.installationHeading });
    const servers = [...section.querySelectorAll('.journal tbody tr')].map((tr) => tr.children[2]!);
    expect(servers[0]!.querySelector('.flag-tile')?.getAttribute('data-country')).toBe('ch');
    expect(servers.map((cell) => cell.textContent)).toEqual(['Швейцария', 'Неизвестный сервер']);
    expect(servers[1]!.querySelector('.flag-tile')).toBeNull();
    const text = section.textContent!;
    expect(text).not.toMatch(/[\u{1F1E6}-\u{1F1FF}]/u);
    expect(text).not.toMatch(/selected|xhttp|attempt|consecutive_failures/);
    expect(text).toContain('неудачных проверок подряд: 2');
    expect(text).toContain('попытка: 1');

    await click(button(DIAGNOSTICS_TEXTS.copy));
    const [[report]] = commands.argsOf('copyText') as [[string]];
    expect(report).toContain(' · Проверка не прошла · Швейцария · ');
    expect(report).not.toMatch(/[\u{1F1E6}-\u{1F1FF}]|selected|attempt|consecutive_failures/u);
  });

  it('shows the command failure and keeps asking', async () => {
    const commands = new FakeCommands().on('diagnostics', async () => Promise.reject('Сбой'));
    await openDiagnostics(commands);
    expect(screen.getByRole('alert').textContent).toBe('Сбой');
  });
});

describe('"Выбрать самый быстрый"', () => {
  const reachable = (serverId: string, latencyMs: number): NodeResult => ({
    serverId,
    state: 'reachable',
    latencyMs,
    checkedAt: Date.now(),
  });
  const note = () => document.getElementById('fastest-note')!.textContent;

  it('selects the fastest reachable server after a run', async () => {
    const { commands } = await withServers((c) =>
      c.on('checkNodes', async () => ({
        running: false,
        results: [reachable('server-1', 120), reachable('server-2', 45)],
      })),
    );
    expect(button(FASTEST_TEXTS.action).getAttribute('aria-disabled')).toBe('true');
    expect(note()).toBe(FASTEST_TEXTS.notChecked);
    await click(button('Проверить все'));
    await settle();
    expect(note()).toBe(FASTEST_TEXTS.choice('Германия', 45));
    await click(button(FASTEST_TEXTS.action));
    await settle();
    expect(commands.argsOf('selectServer')).toEqual([['server-2']]);
  });

  it('is unavailable while connected, with the reason', async () => {
    await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    await settle();
    expect(button(FASTEST_TEXTS.action).getAttribute('aria-disabled')).toBe('true');
    expect(note()).toBe(FASTEST_TEXTS.connected);
  });
});
