// @vitest-environment happy-dom
import { screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { CheckStatus, NodeResult } from '../../ipc';
import { FakeCommands, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, renderPage, settle, useFakeClock, lastRendered } from '../../test/renderPage';
import { NODE_POLL_INTERVAL_MS } from '../../model/nodeChecks';
import { CONNECT_WAITS_FOR_CHECK } from '../../rules/connection';

useFakeClock();

const r = (serverId: string, state: NodeResult['state'], latencyMs: number | null = null): NodeResult => ({
  serverId,
  state,
  latencyMs,
  checkedAt: state === 'reachable' || state === 'no_response' ? Date.now() : null,
});

async function start() {
  const commands = new FakeCommands().on('getSubscription', async () => TWO_SERVERS);
  await renderPage(commands);
  return commands;
}

function badges(): string[] {
  const rows = within(screen.getByRole('list', { name: 'Серверы' })).getAllByRole('button');
  return rows.map((row) => row.querySelector('.node-badge-label')!.textContent!);
}

describe('node-check run', () => {
  it('shows queued, then the progress polls, then the final answer', async () => {
    const commands = await start();
    const run = commands.hold('checkNodes');
    commands.on('nodeCheckStatus', async () => ({
      running: true,
      results: [r('server-1', 'reachable', 84), r('server-2', 'checking')],
    }));
    await click(button('Проверить все'));
    expect(badges()).toEqual(['В очереди', 'В очереди']);
    expect(screen.getByText('Проверено 0 из 2')).toBeTruthy();
    // The button says why it waits, on itself and on the card's line.
    const connect = button('Подключить');
    expect(connect.getAttribute('aria-disabled')).toBe('true');
    expect(connect.title).toBe(CONNECT_WAITS_FOR_CHECK.full);
    const line = screen.getByRole('region', { name: 'Подключение' }).querySelector('.card-line')!;
    expect(line.textContent).toBe(`VLESS Reality · Весь компьютер · ${CONNECT_WAITS_FOR_CHECK.short}`);
    expect(document.getElementById(connect.getAttribute('aria-describedby')!)?.title).toBe(
      CONNECT_WAITS_FOR_CHECK.full,
    );

    await settle(250);
    expect(badges()).toEqual(['84 мс', 'Проверяем…']);
    expect(screen.getByText('Проверено 1 из 2')).toBeTruthy();

    run.resolve({ running: false, results: [r('server-1', 'reachable', 84), r('server-2', 'no_response')] });
    await settle();
    expect(badges()).toEqual(['84 мс', 'Нет ответа']);
    expect(screen.getByText('Доступность и задержка')).toBeTruthy();
    expect(button('Подключить').title).toBe('');
    expect(screen.queryByText(CONNECT_WAITS_FOR_CHECK.short)).toBeNull();

    const polls = commands.count('nodeCheckStatus');
    await settle(1000);
    expect(commands.count('nodeCheckStatus')).toBe(polls);
  });

  it('skips a progress tick while the previous ask is still open, and drops progress after the run', async () => {
    const commands = await start();
    const run = commands.hold('checkNodes');
    const slowPoll = commands.hold('nodeCheckStatus');
    await click(button('Проверить все'));
    await settle(1000);
    expect(commands.count('nodeCheckStatus')).toBe(1);

    const final: CheckStatus = {
      running: false,
      results: [r('server-1', 'reachable', 50), r('server-2', 'reachable', 60)],
    };
    run.resolve(final);
    await settle();
    slowPoll.resolve({ running: true, results: [r('server-1', 'checking'), r('server-2', 'queued')] });
    await settle();
    expect(badges()).toEqual(['50 мс', '60 мс']);
  });

  it('cancels through the application and ends when check_nodes answers', async () => {
    const commands = await start();
    const run = commands.hold('checkNodes');
    await click(button('Проверить все'));
    await click(button('Остановить проверку'));
    expect(commands.count('cancelNodeChecks')).toBe(1);
    run.resolve({ running: false, results: [r('server-1', 'reachable', 70), r('server-2', 'cancelled')] });
    await settle();
    expect(badges()).toEqual(['70 мс', 'Не проверено']);
    expect(button('Проверить все').hasAttribute('disabled')).toBe(false);
  });

  it('says when cancelling failed', async () => {
    const commands = await start();
    commands.hold('checkNodes');
    commands.on('cancelNodeChecks', () => Promise.reject('нет связи'));
    await click(button('Проверить все'));
    await click(button('Остановить проверку'));
    expect(screen.getByRole('alert').textContent).toBe('Не удалось остановить проверку. Она завершится по тайм-ауту.');
  });

  it('a failed run keeps finished results and marks unfinished ones unchecked', async () => {
    const commands = await start();
    const run = commands.hold('checkNodes');
    commands.on('nodeCheckStatus', async () => ({
      running: true,
      results: [r('server-1', 'reachable', 91), r('server-2', 'checking')],
    }));
    await click(button('Проверить все'));
    await settle(250);
    run.reject('Сначала отключите VPN, затем измените подписку или сервер.');
    await settle();
    expect(badges()).toEqual(['91 мс', 'Не проверено']);
    expect(screen.getByRole('alert').textContent).toBe('Сначала отключите VPN, затем измените подписку или сервер.');
    expect(button('Проверить все').hasAttribute('disabled')).toBe(false);
  });

  it('a second start while running is ignored', async () => {
    const commands = await start();
    commands.hold('checkNodes');
    await click(button('Проверить все'));
    await lastRendered().page.nodeChecks.start();
    expect(commands.count('checkNodes')).toBe(1);
  });

  it('results older than five minutes ask to be checked again', async () => {
    const commands = await start();
    commands.on('checkNodes', async () => ({
      running: false,
      results: [r('server-1', 'reachable', 40), r('server-2', 'no_response')],
    }));
    await click(button('Проверить все'));
    expect(screen.queryAllByText('Проверить снова')).toHaveLength(0);
    await settle(301_000);
    expect(screen.queryAllByText('Проверить снова')).toHaveLength(2);
  });

  it('a new selection and a refresh of the same list keep the results', async () => {
    const commands = await start();
    commands.on('checkNodes', async () => ({
      running: false,
      results: [r('server-1', 'reachable', 40), r('server-2', 'reachable', 45)],
    }));
    await click(button('Проверить все'));
    expect(badges()).toEqual(['40 мс', '45 мс']);
    commands.on('selectServer', async (id) => ({ ...TWO_SERVERS, selectedServerId: id }));
    await click(within(screen.getByRole('list', { name: 'Серверы' })).getByText('Германия'));
    expect(badges()).toEqual(['40 мс', '45 мс']);
    await click(button('↻ Обновить'));
    expect(badges()).toEqual(['40 мс', '45 мс']);
  });
});

describe('checking again from a stale badge', () => {
  it('is its own control: it starts a whole run and selects nothing', async () => {
    const commands = await start();
    commands.on('checkNodes', async () => ({
      running: false,
      results: [r('server-1', 'reachable', 40), r('server-2', 'no_response')],
    }));
    await click(button('Проверить все'));
    await settle(301_000);
    const again = screen.getAllByRole('button', { name: 'Проверить снова' });
    expect(again).toHaveLength(2);
    for (const control of again) expect(control.parentElement!.closest('button')).toBeNull();
    await click(again[1]!);
    expect(commands.count('checkNodes')).toBe(2);
    expect(commands.count('selectServer')).toBe(0);
  });
});

describe('a list that did not change', () => {
  it('keeps the latencies through a refresh, and drops only those of servers that left', async () => {
    const commands = await start();
    commands.on('checkNodes', async () => ({
      running: false,
      results: [r('server-1', 'reachable', 115), r('server-2', 'reachable', 1466)],
    }));
    await click(button('Проверить все'));
    await click(button('↻ Обновить'));
    expect(screen.getByText('115 мс')).toBeTruthy();
    expect(screen.getByText('1466 мс')).toBeTruthy();

    commands.on('refreshSubscription', async () => ({ ...TWO_SERVERS, servers: TWO_SERVERS.servers.slice(1) }));
    await click(button('↻ Обновить'));
    expect(screen.queryByText('115 мс')).toBeNull();
    expect(screen.getByText('1466 мс')).toBeTruthy();
  });

  it('a server click does not flash the refresh labels', async () => {
    const commands = await start();
    const answer = commands.hold('selectServer');
    await click(screen.getByRole('button', { name: /Германия/, pressed: false }));
    expect(screen.queryByText('Обновляю серверы…')).toBeNull();
    expect(screen.queryByText('Обновление…')).toBeNull();
    expect(button('Подключить').getAttribute('aria-disabled')).toBe('true');
    answer.resolve({ ...TWO_SERVERS, selectedServerId: 'server-2' });
    await settle();
    expect(button('Подключить').getAttribute('aria-disabled')).toBe('false');
  });
});

describe('latency tiers and order', () => {
  it('names the tier of each latency and sorts the fastest first until the sort is turned off', async () => {
    const commands = await start();
    commands.on('checkNodes', async () => ({
      running: false,
      results: [r('server-1', 'reachable', 1466), r('server-2', 'reachable', 115)],
    }));
    const names = () =>
      within(screen.getByRole('list', { name: 'Серверы' }))
        .getAllByRole('button')
        .map((row) => row.querySelector('.server-name')!.textContent);
    // In its place from the start, so that nothing moves when the first run ends.
    expect(button('Сначала быстрые').hasAttribute('disabled')).toBe(true);
    await click(button('Проверить все'));
    expect(screen.getByText('1466 мс').parentElement!.textContent).toBe('1466 мс, медленно');
    expect(screen.getByText('115 мс').parentElement!.textContent).toBe('115 мс, быстро');
    expect(screen.getByText('115 мс').parentElement!.className).toContain('tier-fast');
    expect(names()).toEqual(['Нидерланды', 'Германия']);

    const sort = button('Сначала быстрые');
    await click(sort);
    expect(sort.getAttribute('aria-pressed')).toBe('true');
    expect(names()).toEqual(['Германия', 'Нидерланды']);
    await click(sort);
    expect(names()).toEqual(['Нидерланды', 'Германия']);
  });

  it('keeps the order the user chose through a run, and reorders once when the run has new figures', async () => {
    const commands = await start();
    commands.on('checkNodes', async () => ({
      running: false,
      results: [r('server-1', 'reachable', 1466), r('server-2', 'reachable', 115)],
    }));
    const names = () =>
      within(screen.getByRole('list', { name: 'Серверы' }))
        .getAllByRole('button')
        .map((row) => row.querySelector('.server-name')!.textContent);
    await click(button('Проверить все'));
    await click(button('Сначала быстрые'));
    expect(names()).toEqual(['Германия', 'Нидерланды']);

    const run = commands.hold('checkNodes');
    commands.on('nodeCheckStatus', async () => ({
      running: true,
      results: [r('server-1', 'reachable', 90), r('server-2', 'checking')],
    }));
    await click(button('Проверить все'));
    expect(names()).toEqual(['Германия', 'Нидерланды']);
    await settle(NODE_POLL_INTERVAL_MS);
    expect(screen.getByText('90 мс')).toBeTruthy();
    expect(names()).toEqual(['Германия', 'Нидерланды']);
    expect(button('Сначала быстрые').getAttribute('aria-pressed')).toBe('true');

    run.resolve({ running: false, results: [r('server-1', 'reachable', 90), r('server-2', 'reachable', 300)] });
    await settle();
    expect(names()).toEqual(['Нидерланды', 'Германия']);
    expect(lastRendered().page.store.state.serverList.sortByLatency).toBe(true);
  });
});
