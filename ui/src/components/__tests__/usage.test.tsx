// @vitest-environment happy-dom
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import type { UsageInfo } from '../../ipc';
import { CONNECTED, DISCONNECTED, FakeCommands, NO_SUBSCRIPTION, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, lastRendered, settle, useFakeClock, withServers } from '../../test/renderPage';

useFakeClock();

const GIB = 1024 ** 3;
const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Information fetched just now, due again in `interval` seconds. */
function info(patch: Partial<UsageInfo> = {}, usage: Partial<NonNullable<UsageInfo['usage']>> | null = {}): UsageInfo {
  return {
    usage:
      usage === null
        ? null
        : { upload: GIB, download: 2 * GIB + 100 * 1024 ** 2, total: 10 * GIB, expire: null, ...usage },
    refreshedAt: nowSeconds(),
    refreshIntervalSeconds: 3600,
    ...patch,
  };
}

/** A provider whose information follows the refreshes: each one fetches the list anew. */
function refreshingProvider(c: FakeCommands, intervalSeconds: number): void {
  let refreshedAt = nowSeconds();
  c.on('subscriptionUsage', async () => info({ refreshedAt, refreshIntervalSeconds: intervalSeconds }));
  c.on('refreshSubscription', async () => {
    refreshedAt = nowSeconds();
    return TWO_SERVERS;
  });
}

const section = () => screen.getByRole('region', { name: 'Подписка' });
const openSubscription = () => click(screen.getByRole('button', { name: /Подписка/ }));

describe('usage and term', () => {
  it('shows what is left and until when, in the section and on the card', async () => {
    const expire = Math.floor(new Date(2099, 2, 15, 12).getTime() / 1000);
    await withServers((c) => c.on('subscriptionUsage', async () => info({}, { expire })));
    const card = screen.getByRole('region', { name: 'Подключение' });
    expect(card.textContent).toContain('Осталось 6,9 ГБ из 10 ГБ · до 15 марта 2099');
    await openSubscription();
    expect(section().textContent).toContain('Осталось 6,9 ГБ из 10 ГБ');
    expect(section().textContent).toContain('Использовано 3,1 ГБ');
    expect(section().textContent).toContain('до 15 марта 2099');
    expect(section().querySelector('.usage-figures.warning')).toBeNull();
    expect(section().textContent).toMatch(/Список серверов обновлён \d+ \S+ \d{4} в \d\d:\d\d\./);
  });

  it('warns with little traffic or time left, and says when it has expired', async () => {
    const { commands } = await withServers((c) =>
      c.on('subscriptionUsage', async () => info({}, { download: 9.5 * GIB, upload: 0 })),
    );
    await openSubscription();
    expect(section().querySelector('.usage-figures.warning')).not.toBeNull();

    commands.on('subscriptionUsage', async () => info({}, { total: 0, expire: nowSeconds() - 60 }));
    await settle(5000);
    expect(section().textContent).toContain('Без ограничения');
    expect(section().textContent).toContain('Подписка истекла');
    expect(screen.getByRole('region', { name: 'Подключение' }).textContent).toContain('Подписка истекла');
  });

  it('shows neither figures nor a card line when the provider sent none', async () => {
    await withServers((c) => c.on('subscriptionUsage', async () => info({}, null)));
    expect(screen.getByRole('region', { name: 'Подключение' }).querySelector('.card-usage')).toBeNull();
    await openSubscription();
    expect(section().querySelector('.usage-figures')).toBeNull();
    expect(section().textContent).toContain('Список серверов обновлён');
  });
});

describe('the refresh that comes due by itself', () => {
  it('runs once the interval has passed, and again one interval later', async () => {
    const { commands } = await withServers((c) => refreshingProvider(c, 60));
    expect(commands.count('refreshSubscription')).toBe(1); // the start-up refresh
    await settle(59_000);
    expect(commands.count('refreshSubscription')).toBe(1);
    await settle(2000);
    expect(commands.count('refreshSubscription')).toBe(2);
    await settle(61_000);
    expect(commands.count('refreshSubscription')).toBe(3);
  });

  it('waits for the VPN to be off, and for a node check to end', async () => {
    const { commands } = await withServers((c) => {
      refreshingProvider(c, 60);
      c.on('vpnStatus', async () => CONNECTED);
    });
    await settle(120_000);
    expect(commands.count('refreshSubscription')).toBe(0);

    commands.on('vpnStatus', async () => DISCONNECTED);
    const check = commands.hold('checkNodes');
    await settle(3000);
    expect(commands.count('refreshSubscription')).toBe(1);

    // A run in progress holds the next one back until it ends.
    await click(button('Проверить все'));
    await settle(65_000);
    expect(commands.count('refreshSubscription')).toBe(1);
    check.resolve({ running: false, results: [] });
    await settle(1000);
    expect(commands.count('refreshSubscription')).toBe(2);
  });

  it('is never due while nothing is known: a failed start-up refresh is not repeated at once', async () => {
    const { commands } = await withServers((c) =>
      c.on('refreshSubscription', () => Promise.reject('Провайдер недоступен')),
    );
    await settle(3 * 60 * 60 * 1000);
    expect(commands.count('refreshSubscription')).toBe(1);
  });

  it('fails without a notice; only the quiet line says so', async () => {
    const { commands } = await withServers((c) =>
      c.on('subscriptionUsage', async () => info({ refreshedAt: nowSeconds() - 7200, refreshIntervalSeconds: 3600 })),
    );
    // The start-up refresh succeeded but the provider's record says it is due.
    commands.on('refreshSubscription', () => Promise.reject('Сервер подписки вернул HTTP 503'));
    await settle(1000);
    expect(commands.count('refreshSubscription')).toBe(2);
    expect(screen.queryByRole('alert')).toBeNull();
    await openSubscription();
    expect(section().textContent).toContain('Автоматическое обновление не удалось. Список серверов обновлён');
    // Tried again one interval later, not at every tick.
    await settle(60_000);
    expect(commands.count('refreshSubscription')).toBe(2);
  });
});

describe('removing the subscription', () => {
  it('asks first, then brings back the first-start state', async () => {
    const { commands } = await withServers((c) => c.on('subscriptionUsage', async () => info()));
    await openSubscription();
    await click(button('Удалить подписку'));
    expect(screen.getByText(/Удалить подписку с этого устройства\?/)).toBeTruthy();
    expect(document.activeElement).toBe(button('Отмена'));
    await click(button('Отмена'));
    expect(commands.count('removeSubscription')).toBe(0);
    expect(document.activeElement).toBe(button('Удалить подписку'));

    commands.on('getSubscription', async () => NO_SUBSCRIPTION).on('subscriptionUsage', async () => null);
    await click(button('Удалить подписку'));
    await click(button('Удалить'));
    expect(commands.count('removeSubscription')).toBe(1);
    expect(screen.getByText('Начните с подписки')).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Подключение' }).querySelector('.card-usage')).toBeNull();
    expect(lastRendered().page.store.state.page.section).toBe('connection');
  });

  it('shows the refusal and keeps everything', async () => {
    const { commands } = await withServers();
    commands.on('removeSubscription', () =>
      Promise.reject('Сначала отключите VPN, затем измените подписку или сервер.'),
    );
    await openSubscription();
    await click(button('Удалить подписку'));
    await click(button('Удалить'));
    expect(screen.getByRole('alert').textContent).toBe('Сначала отключите VPN, затем измените подписку или сервер.');
    expect(lastRendered().page.store.state.subscription.summary).toEqual(TWO_SERVERS);
  });

  it('cannot be asked while connected', async () => {
    await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    await openSubscription();
    expect(button('Удалить подписку').hasAttribute('disabled')).toBe(true);
  });
});

describe('after an update', () => {
  it('connects again with the session’s routing choice and says which version runs', async () => {
    const { commands, storage } = await withServers((c) =>
      c.on('takeUpdateReconnect', async () => ({
        version: '0.3.0',
        mode: 'bypass',
        selectedPaths: ['/Applications/Telegram.app'],
      })),
    );
    expect(commands.argsOf('startVpn')).toEqual([['bypass', ['/Applications/Telegram.app']]]);
    expect(screen.getByText('Tovalk VPN обновлён до 0.3.0')).toBeTruthy();
    expect(storage.getItem('tovalk.routingMode')).toBe('bypass');
    // Only after the start-up load: the refresh came first.
    const names = commands.calls.map((c) => c.name);
    expect(names.indexOf('startVpn')).toBeGreaterThan(names.indexOf('refreshSubscription'));
    expect(commands.count('takeUpdateReconnect')).toBe(1);
  });

  it('keeps the page’s own routing choice when the record has none', async () => {
    const { commands } = await withServers((c) =>
      c.on('takeUpdateReconnect', async () => ({ version: '0.3.0', mode: null, selectedPaths: null })),
    );
    expect(commands.argsOf('startVpn')).toEqual([['system', ['/Applications/Google Chrome.app']]]);
  });

  it('does nothing without a record', async () => {
    const { commands } = await withServers();
    expect(commands.count('startVpn')).toBe(0);
    expect(screen.queryByText(/обновлён до/)).toBeNull();
  });
});
