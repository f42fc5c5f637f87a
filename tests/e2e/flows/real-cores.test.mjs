// Node checks through real servers: a subscription of real VLESS (REALITY
// with Vision, REALITY over XHTTP, TLS over XHTTP) and Hysteria2 (with and
// without salamander) servers on loopback, served by the real cores, is
// imported through the page, and "Проверить все" measures every one of them
// through the application's supervisors and the real probe cores; a server
// with a wrong user id comes back without an answer. Needs the real cores of
// TOVALK_REAL_CORES; without them the flow is skipped (CTest reports it so).
import assert from 'node:assert/strict';
import { mkdtemp, rm, symlink, unlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { realCoresDir, startRealServers } from '../../fixtures/real_servers/real_servers.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { installController } from '../support/mac.mjs';
import { startProvider } from '../support/provider.mjs';

const CORES = realCoresDir();
// The line CTest looks for to report this flow as skipped.
if (!CORES) console.log('real cores skipped: TOVALK_REAL_CORES is not set (a folder with the real xray and sing-box)');

/** `link` with its display name replaced. */
const named = (link, name) => `${link.split('#')[0]}#${encodeURIComponent(name)}`;

describe('node checks through real servers', { skip: !CORES && 'TOVALK_REAL_CORES is not set' }, () => {
  let servers;
  let provider;
  let resourceRoot;
  let host;
  let browser;
  let page;
  let names;

  before(async () => {
    servers = await startRealServers(CORES);
    // The probe cores trust the TLS servers' authority as a Mac's trust the system's.
    process.env.SSL_CERT_FILE = servers.ca;
    const wrong = servers.links['reality-vision'].replace(servers.uuid, 'b831381d-6324-4d53-ad4f-8cda48b30811');
    const entries = [
      ['🇳🇱 REALITY Vision', servers.links['reality-vision']],
      ['🇩🇪 REALITY XHTTP', servers.links['reality-xhttp']],
      ['🇫🇮 TLS XHTTP', servers.links['tls-xhttp']],
      ['🇯🇵 Hysteria2', servers.links.hysteria2],
      ['🇺🇸 Hysteria2 salamander', servers.links['hysteria2-obfs']],
      ['Чужой ключ', wrong],
    ];
    names = entries.map(([name]) => name);
    provider = await startProvider();
    await provider.serve('sub.txt', entries.map(([name, link]) => named(link, name)).join('\n'));

    resourceRoot = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-real-cores-'));
    const resources = await installController(path.join(resourceRoot, 'cores'));
    for (const core of ['xray', 'sing-box']) {
      await unlink(path.join(resources.macos, core));
      await symlink(path.join(CORES, core), path.join(resources.macos, core));
    }
    host = await startDevHost({
      ca_file: provider.caFile,
      connectivity_endpoints: [provider.connectivityUrl(), provider.connectivityUrl()],
      resource_dir: resources.resourceDir,
      tools: resources.tools,
    });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await provider?.stop();
    await servers?.stop();
    if (resourceRoot) await rm(resourceRoot, { recursive: true, force: true });
    delete process.env.SSL_CERT_FILE;
  });

  it('imports the real servers and measures each of them', async () => {
    await page.getByRole('button', { name: 'У меня уже есть подписка' }).click();
    await page.getByLabel('Ссылка подписки').fill(provider.url('sub.txt'));
    await page.getByLabel('Ссылка подписки').press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByText(`${names.length} подключений в вашей подписке`).waitFor();

    await page.getByRole('button', { name: 'Проверить все' }).click();
    await page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
    await page.getByRole('button', { name: 'Проверить все' }).waitFor({ timeout: 30_000 });
    const badges = await page
      .locator('[aria-label="Серверы"] .node-badge-label')
      .evaluateAll((labels) => labels.map((l) => l.textContent));
    const shown = names.map((name, i) => `${name}: ${badges[i]}`).join(', ');
    assert.equal(badges.length, names.length, shown);
    for (const badge of badges.slice(0, -1)) assert.match(badge, /^\d+ мс$/, shown);
    assert.equal(badges.at(-1), 'Нет ответа', shown);

    const status = await host.call('node_check_status');
    assert.deepEqual(
      status.body.results.map((r) => r.state),
      ['reachable', 'reachable', 'reachable', 'reachable', 'reachable', 'no_response'],
    );
  });
});
