// @vitest-environment happy-dom
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applicationCommands, type Commands } from './ipc';
import { NO_CONNECTION, UNREADABLE_ANSWER, invokeRaw, listenRaw } from './transport';

interface Sent {
  url: string;
  init: RequestInit;
}

let sent: Sent[] = [];
let answer: () => Response;

beforeEach(() => {
  sent = [];
  answer = () => new Response('null', { status: 200 });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, init });
    return answer();
  });
  window.history.replaceState(null, '', '/?token=tok123');
  delete window.__TOVALK__;
});

afterEach(() => {
  vi.unstubAllGlobals();
});

type Call = [keyof Commands, unknown[], string, Record<string, unknown>];

// Each function must reach exactly its command with exactly its argument keys.
const CALLS: Call[] = [
  [
    'startVpn',
    ['selected', ['/Applications/Telegram.app']],
    'start_vpn',
    { mode: 'selected', selectedPaths: ['/Applications/Telegram.app'] },
  ],
  ['stopVpn', [], 'stop_vpn', {}],
  ['vpnStatus', [], 'vpn_status', {}],
  ['checkNodes', [], 'check_nodes', {}],
  ['nodeCheckStatus', [], 'node_check_status', {}],
  ['cancelNodeChecks', [], 'cancel_node_checks', {}],
  ['getSubscription', [], 'get_subscription', {}],
  ['selectServer', ['server-3'], 'select_server', { serverId: 'server-3' }],
  ['importSubscription', ['https://p.example/s'], 'import_subscription', { subscriptionUrl: 'https://p.example/s' }],
  ['refreshSubscription', [], 'refresh_subscription', {}],
  ['subscriptionUsage', [], 'subscription_usage', {}],
  ['removeSubscription', [], 'remove_subscription', {}],
  ['takeUpdateReconnect', [], 'take_update_reconnect', {}],
  ['listRunningApps', [], 'list_running_apps', {}],
  ['pendingImport', [], 'pending_import', {}],
  ['acceptImport', ['id-1'], 'accept_import', { id: 'id-1' }],
  ['dismissImport', ['id-2'], 'dismiss_import', { id: 'id-2' }],
  ['openSubscriptionPage', ['buy'], 'open_subscription_page', { page: 'buy' }],
  ['checkUpdate', [], 'check_update', {}],
  ['updateStatus', [], 'update_status', {}],
  ['downloadUpdate', [], 'download_update', {}],
  ['installUpdate', [], 'install_update', {}],
  ['cancelUpdate', [], 'cancel_update', {}],
  [
    'setStatusIcon',
    [
      {
        state: 'degraded',
        statusLine: 'Связь нестабильна · Нидерланды',
        action: 'disconnect',
        actionLabel: 'Отключить',
      },
    ],
    'set_status_icon',
    { state: 'degraded', statusLine: 'Связь нестабильна · Нидерланды', action: 'disconnect', actionLabel: 'Отключить' },
  ],
  ['getPreferences', [], 'get_preferences', {}],
  [
    'setPreferences',
    [{ keepInTray: true, startAtLogin: false, connectAtStart: true }],
    'set_preferences',
    { keepInTray: true, startAtLogin: false, connectAtStart: true },
  ],
  ['claimStartConnection', [], 'claim_start_connection', {}],
];

describe('typed commands', () => {
  it.each<Call>(CALLS)('%s → %s', async (fn, args, command, body) => {
    await (applicationCommands[fn] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url).toBe(`/ipc/${command}`);
    expect(sent[0]!.init.method).toBe('POST');
    expect(JSON.parse(sent[0]!.init.body as string)).toEqual(body);
  });
});

// The application's command table, as tests/unit/app/command_table_dump.cpp
// writes it into the build tree; CTest names the file.
interface TableEntry {
  name: string;
  runs: 'inline' | 'task';
  arguments: { key: string; type: 'string' | 'string[]' | 'boolean' }[];
}

function typeOf(value: unknown): string {
  if (typeof value === 'string') return 'string';
  if (typeof value === 'boolean') return 'boolean';
  if (Array.isArray(value) && value.every((item) => typeof item === 'string')) return 'string[]';
  return typeof value;
}

const tablePath = process.env.TOVALK_COMMAND_TABLE;

// Outside CTest there is no dumped table to compare with; `ctest -R ui_unit`
// always names one.
describe.skipIf(!tablePath)('the page and the C++ command table', () => {
  it('agree on every command, its argument keys and their types', async () => {
    const table = JSON.parse(readFileSync(tablePath!, 'utf8')) as TableEntry[];
    expect(table.length).toBeGreaterThan(0);

    // The clipboard goes through the application only inside its window.
    window.__TOVALK__ = { ipcBase: '/ipc/', token: 'tok123' };
    const calls: Call[] = [
      ...CALLS,
      ['diagnostics', [], 'diagnostics', {}],
      ['copyText', ['Отчёт'], 'copy_text', { text: 'Отчёт' }],
    ];
    const covered = new Set(calls.map(([fn]) => fn));
    const uncalled = Object.keys(applicationCommands).filter(
      (fn) => !fn.startsWith('on') && !covered.has(fn as keyof Commands),
    );
    expect(uncalled, 'functions of applicationCommands with no call in CALLS').toEqual([]);

    const pageSends: Record<string, Record<string, string>> = {};
    for (const [fn, args] of calls) {
      sent = [];
      await (applicationCommands[fn] as (...a: unknown[]) => Promise<unknown>)(...args);
      expect(sent, fn).toHaveLength(1);
      const name = sent[0]!.url.replace(/^\/ipc\//, '');
      const body = JSON.parse(sent[0]!.init.body as string) as Record<string, unknown>;
      pageSends[name] = Object.fromEntries(Object.entries(body).map(([key, value]) => [key, typeOf(value)]));
    }
    const tableTakes = Object.fromEntries(
      table.map((entry) => [entry.name, Object.fromEntries(entry.arguments.map((a) => [a.key, a.type]))]),
    );
    expect(pageSends).toEqual(tableTakes);
  });
});

describe('the wire', () => {
  it('sends the dev host token from the page address', async () => {
    await invokeRaw('get_subscription');
    expect((sent[0]!.init.headers as Record<string, string>).Authorization).toBe('Bearer tok123');
  });

  it('uses the address and token the window injects', async () => {
    window.__TOVALK__ = { ipcBase: 'tovalk://localhost/ipc/', token: 'win-token' };
    await invokeRaw('vpn_status');
    expect(sent[0]!.url).toBe('tovalk://localhost/ipc/vpn_status');
    expect((sent[0]!.init.headers as Record<string, string>).Authorization).toBe('Bearer win-token');
  });

  it.each([
    ['a command message', 400, '"Сначала добавьте подписку"', 'Сначала добавьте подписку'],
    ['an unknown command', 404, '"Неизвестная команда «x»"', 'Неизвестная команда «x»'],
    // Whatever is not the application's own JSON text reaches the user in Russian.
    ['a body that is not JSON', 502, 'Bad Gateway', UNREADABLE_ANSWER],
    ['an empty body', 500, '', UNREADABLE_ANSWER],
    ['a JSON body that is not a text', 500, '{"error":"boom"}', UNREADABLE_ANSWER],
  ])('rejects with the text of %s', async (_case, status, body, message) => {
    answer = () => new Response(body, { status });
    await expect(invokeRaw('check_nodes')).rejects.toBe(message);
  });

  it('rejects with the network failure text when nothing answers', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(invokeRaw('vpn_status')).rejects.toBe(NO_CONNECTION);
  });

  it('rejects with a Russian text when a successful answer is not JSON', async () => {
    answer = () => new Response('<html>proxy</html>', { status: 200 });
    await expect(invokeRaw('vpn_status')).rejects.toBe(UNREADABLE_ANSWER);
  });

  it('resolves with the JSON result, null included', async () => {
    answer = () => new Response('{"connected":true,"message":"Подключено"}', { status: 200 });
    await expect(invokeRaw('vpn_status')).resolves.toEqual({ connected: true, message: 'Подключено' });
    answer = () => new Response('null', { status: 200 });
    await expect(invokeRaw('pending_import')).resolves.toBeNull();
  });

  it("passes on the status icon's connect and disconnect, and nothing else", () => {
    const got: string[] = [];
    const stop = applicationCommands.onStatusIconAction((action) => got.push(action));
    for (const payload of [{ action: 'connect' }, { action: 'disconnect' }, { action: 'quit' }, null, 'connect'])
      window.__TOVALK_EVENT__!('status-icon-action', payload);
    stop();
    window.__TOVALK_EVENT__!('status-icon-action', { action: 'connect' });
    expect(got).toEqual(['connect', 'disconnect']);
  });

  it('delivers window events to listeners until they unsubscribe', () => {
    const got: unknown[] = [];
    const stop = listenRaw('subscription-import-offered', (payload) => got.push(payload));
    window.__TOVALK_EVENT__!('subscription-import-offered', null);
    window.__TOVALK_EVENT__!('other-event', 1);
    stop();
    window.__TOVALK_EVENT__!('subscription-import-offered', null);
    expect(got).toEqual([null]);
  });
});
