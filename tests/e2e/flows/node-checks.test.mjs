// "Проверить все": the page runs a node check over every server through the
// real probe path (supervisor copies of the application running the fake
// cores), shows the progress and the final badges, and can stop a run.
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp, readFile, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { storedSubscription, writeStoredSubscription } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

// The fake cores behave by the server's name (tests/fixtures/cores/run_mode.py).
const SERVERS = [
  { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.delay-300.test' }, // answers after 300 ms
  { name: '🇩🇪 Германия', kind: 'hy2', host: 'de.refuse.test' }, // the proxy refuses: no 204
  { name: '🇺🇸 США', kind: 'hy2', host: 'us.exit.test' }, // the core exits at once
  { name: '🇯🇵 Япония', kind: 'hy2', host: 'jp.silent.test' }, // never answers
];

/** The shipped programs with the fake cores in place of the real ones. */
async function resourcesWithFakeCores(root) {
  const macos = path.join(root, 'cores', 'resources', 'macos');
  await mkdir(macos, { recursive: true });
  await copyFile(path.join(FIXTURES, 'controller', 'macos-vpn.sh'), path.join(macos, 'macos-vpn.sh'));
  for (const core of ['xray', 'sing-box']) await symlink(path.join(FIXTURES, 'cores', core), path.join(macos, core));
  return path.join(root, 'cores');
}

describe('node checks', () => {
  let provider;
  let host;
  let browser;
  let page;
  let resourceRoot;

  before(async () => {
    provider = await startProvider();
    resourceRoot = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-cores-'));
    const resources = await resourcesWithFakeCores(resourceRoot);
    host = await startDevHost({
      ca_file: provider.caFile,
      connectivity_endpoints: [provider.statusUrl(204), provider.statusUrl(204)],
      resource_dir: resources,
    });
    await writeStoredSubscription(
      host.dataDir,
      storedSubscription({ url: provider.statusUrl(502), servers: SERVERS }),
    );
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
    await page.getByText('4 подключений в вашей подписке').waitFor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await provider?.stop();
    if (resourceRoot) await rm(resourceRoot, { recursive: true, force: true });
  });

  /** What the stand-in cores logged (starts, connections, unreadable documents), for failure messages. */
  const coreLog = () =>
    readFile(path.join(resourceRoot, 'cores', 'resources', 'macos', 'fake-core-runs.log'), 'utf8').catch(() => '');

  const badges = () =>
    page.locator('[aria-label="Серверы"] .node-badge-label').evaluateAll((labels) => labels.map((l) => l.textContent));

  /** One run from the button: the progress on the way, then the final badges. */
  async function runFromTheButton() {
    await page.getByRole('button', { name: 'Проверить все' }).click();
    await page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
    await page.getByText(/Проверено \d из 4/).waitFor();
    await page.waitForFunction(
      () => [...document.querySelectorAll('[aria-label="Серверы"] .node-badge-label')].some((l) => l.textContent === 'Проверяем…'),
      null,
      { timeout: 10_000 },
    );
    await page.getByRole('button', { name: 'Проверить все' }).waitFor({ timeout: 20_000 });
    return badges();
  }

  it('shows the progress, then a badge for every outcome', async () => {
    let final = await runFromTheButton();
    // The stand-in cores are Python programs: on a machine whose load
    // average is far above its cores, Python's own start can take two
    // seconds (the supervisor itself starts in a few milliseconds), and
    // three of them at once then miss the readiness limit. Such a run shows
    // every started core as an error: it is run once more.
    if (final[0] === 'Ошибка проверки') final = await runFromTheButton();
    const explained = async () => `${final.join(', ')}\n${await coreLog()}`;
    assert.match(final[0], /^\d+ мс$/, await explained());
    assert.ok(Number.parseInt(final[0], 10) >= 300, `latency ${final[0]}`);
    assert.deepEqual(final.slice(1), ['Нет ответа', 'Ошибка проверки', 'Нет ответа'], await explained());
  });

  it('stops a run: nothing stays in progress', async () => {
    await page.getByRole('button', { name: 'Проверить все' }).click();
    await page.getByText('Проверяем…').first().waitFor({ timeout: 10_000 });
    await page.getByRole('button', { name: 'Остановить проверку' }).click();
    await page.getByRole('button', { name: 'Проверить все' }).waitFor({ timeout: 5_000 });
    const final = await badges();
    assert.equal(final.length, 4);
    assert.ok(!final.includes('Проверяем…') && !final.includes('В очереди'), final.join(', '));
    assert.equal(final[3], 'Не проверено', 'the second group never started');
    const status = await host.call('node_check_status');
    assert.equal(status.body.running, false);
    assert.equal(status.body.results[3].state, 'cancelled');
  });
});
