// "Диагностика": the journal of a connect, a degraded start and a disconnect
// appears in the open section as it happens, newest first, and "Скопировать
// отчёт" puts a report on the clipboard (read back here) that holds none of
// the secrets the subscription and the journal are full of.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { userInfo } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { ENGINE } from '../support/engine.mjs';
import { writeStoredSubscription } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

const SECRET = {
  link: 'https://provider.example/sub/K7vQ2mXw?token=tok-9f8e7d6c',
  query: 'token=tok-9f8e7d6c',
  address: 'secret-host.example.org',
  port: '47311',
  uuid: '6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b',
  password: 'hunter2-pass-XYZ',
  publicKey: 'pUbK3yRealityZx81Qw',
  shortId: '5eed1dab',
  vlessAddress: '203.0.113.77',
};
const { username, homedir } = userInfo();

// The stored subscription: the selected Hysteria2 server (sing-box, which the
// stand-in cores check) and a Reality server with every key it can carry.
const SUBSCRIPTION = {
  version: 1,
  subscription_url: SECRET.link,
  skipped_servers: 0,
  selected_server_id: 'server-1',
  servers: [
    {
      id: 'server-1',
      name: '🇫🇮 Финляндия',
      protocol: 'Hysteria2',
      outbound: {
        password: SECRET.password,
        server: SECRET.address,
        server_port: Number(SECRET.port),
        tag: 'selected-app-vpn',
        tls: { enabled: true, server_name: SECRET.address },
        type: 'hysteria2',
      },
    },
    {
      id: 'server-2',
      name: '🇳🇱 Нидерланды',
      protocol: 'VLESS Reality',
      outbound: {
        server: SECRET.vlessAddress,
        server_port: 443,
        tag: 'selected-app-vpn',
        tls: {
          enabled: true,
          reality: { enabled: true, public_key: SECRET.publicKey, short_id: SECRET.shortId },
          server_name: 'www.example.com',
        },
        type: 'vless',
        uuid: SECRET.uuid,
      },
    },
  ],
};

// An older generation whose details carry every secret, the way a careless
// caller or a hand edit could have left them.
const OLDER_JOURNAL = [
  { detail: `link ${SECRET.link} (${SECRET.query})`, event: 'watchdog-error', server: '🇫🇮 Финляндия', ts: 1_700_000_000 },
  { detail: `${SECRET.address}:${SECRET.port} pass=${SECRET.password} id ${SECRET.uuid}`, event: 'probe-failed', server: '🇫🇮 Финляндия', ts: 1_700_000_020 },
  { detail: `pbk=${SECRET.publicKey} sid=${SECRET.shortId} at ${SECRET.vlessAddress}`, event: 'probe-failed', server: '🇳🇱 Нидерланды', ts: 1_700_000_040 },
  { detail: `${homedir}/Library/Logs by ${username}`, event: 'probe-failed', server: '🇳🇱 Нидерланды', ts: 1_700_000_060 },
];

/** Whether `text` still holds `secret`: short ones only as a whole word, as the report treats them. */
function holds(text, secret) {
  if (secret.length >= 6) return text.includes(secret);
  return new RegExp(`(^|[^0-9A-Za-z])${secret.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^0-9A-Za-z])`).test(text);
}

function secretsIn(text) {
  return [...Object.values(SECRET), homedir, username].filter((secret) => holds(text, secret));
}

describe('diagnostics', () => {
  let provider;
  let world;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    // Checks that never answer 204: the start ends degraded.
    world = await connectableHost(provider, [provider.statusUrl(503), provider.statusUrl(503)]);
    await writeStoredSubscription(world.host.dataDir, SUBSCRIPTION);
    await writeFile(
      path.join(world.runtime, 'health-events.previous.jsonl'),
      OLDER_JOURNAL.map((record) => `${JSON.stringify(record)}\n`).join(''),
      { mode: 0o600 },
    );
    browser = await launchBrowser();
    if (ENGINE === 'chromium') await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    page = await browser.context.newPage();
    await page.goto(world.host.url);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
    await provider?.stop();
  });

  const button = (name) => page.getByRole('button', { name, exact: true });
  const events = () => page.locator('.journal tbody tr td:nth-child(2)').evaluateAll((cells) => cells.map((c) => c.textContent));

  it('shows a connect, a degraded start and a disconnect as they happen, newest first', async () => {
    await button('Подключить').waitFor({ timeout: 20_000 });
    await button('Диагностика').click();
    await page.getByRole('heading', { level: 1, name: 'Диагностика' }).waitFor();
    // Before the connect: the older generation alone, newest first.
    await page.locator('.journal').waitFor();
    assert.deepEqual(await events(), ['Проверка не прошла', 'Проверка не прошла', 'Проверка не прошла', 'Проверка не выполнена']);

    // The connection card is in every section: connect from here and watch the journal grow.
    await button('Подключить').click();
    await page.getByText('Связь нестабильна после включения').waitFor({ timeout: 40_000 });
    await button('Отключить').click();
    await page.getByRole('cell', { name: 'VPN выключен' }).waitFor({ timeout: 20_000 });
    // The watchdog probes on its own beside the start's checks; its records
    // may fall in between, so the start's and the stop's are picked out.
    const rows = await page
      .locator('.journal tbody tr')
      .evaluateAll((trs) => trs.map((tr) => ({ event: tr.children[1].textContent, details: tr.children[3].textContent })));
    const current = rows.slice(0, rows.findIndex((row) => row.event === 'VPN включён') + 1);
    const ours = ['VPN выключен', 'Связь нестабильна после включения', 'Проверка после включения', 'VPN включён'];
    assert.deepEqual(
      current.filter((row) => ours.includes(row.event)).map((row) => `${row.event} ${row.details}`.trim()),
      [
        'VPN выключен',
        'Связь нестабильна после включения',
        ...[3, 2, 1].map((n) => `Проверка после включения ответили проверочные сайты: 0 из 2 · попытка: ${n}`),
        'VPN включён',
      ],
    );
    assert.equal(current[0].event, 'VPN выключен', 'the newest record comes first');
    assert.deepEqual(
      rows.slice(current.length).map((row) => row.event),
      ['Проверка не прошла', 'Проверка не прошла', 'Проверка не прошла', 'Проверка не выполнена'],
      'the older generation follows the current journal',
    );
    // The server as the list shows it: the flag as a picture, the name without the emoji.
    const server = page.locator('.journal tbody tr').first().locator('td').nth(2);
    assert.equal(await server.textContent(), 'Финляндия');
    assert.equal(await server.locator('.flag-tile').getAttribute('data-country'), 'fi');
    await expectAccessible((script) => page.evaluate(script), 'diagnostics');
  });

  it('copies a report with none of the secrets, and shows none either', async () => {
    await button('Скопировать отчёт').click();
    await page.getByText('Отчёт скопирован. Его можно вставить в письмо поддержке.').waitFor();
    const report = await readClipboard(page);
    assert.match(report, /^Отчёт Tovalk VPN\n/);
    assert.match(report, /Журнал связи \(новые сверху\):\n.* · VPN выключен · Финляндия\n/u);
    assert.doesNotMatch(report, /\p{RI}|attempt=|consecutive_failures=|: (selected|bypass|system)/u, report);
    assert.ok(report.includes('~/Library/Logs'), 'the home folder becomes ~');
    assert.deepEqual(secretsIn(report), [], report);
    const shown = await page.evaluate(() => document.body.innerText);
    assert.deepEqual(secretsIn(shown), [], shown);
  });
});

/** What the clipboard holds: asked of the browser in Chromium, pasted into a field in the window. */
async function readClipboard(page) {
  if (ENGINE === 'chromium') return page.evaluate(() => navigator.clipboard.readText());
  await page.evaluate(() => {
    const field = document.createElement('textarea');
    field.id = '__tovalkPaste';
    field.setAttribute('aria-label', 'paste');
    document.body.append(field);
    field.focus();
  });
  await page.keyboard.press('Control+v');
  const deadline = Date.now() + 5_000;
  for (;;) {
    const text = await page.evaluate(() => document.getElementById('__tovalkPaste').value);
    if (text || Date.now() > deadline) {
      await page.evaluate(() => document.getElementById('__tovalkPaste').remove());
      return text;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
