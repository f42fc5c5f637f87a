// "Проверить все": the page runs a node check over every server through the
// real probe path (supervisor copies of the application running the fake
// cores), shows the progress and the final badges, and can stop a run.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { screenshot } from '../support/screenshots.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { ENGINE } from '../support/engine.mjs';
import { secondProcess, startDevHost } from '../support/devhost.mjs';
import { installController } from '../support/mac.mjs';
import { shareLinks, storedSubscription, writeStoredSubscription } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

// The fake cores behave by the server's name (tests/fixtures/cores/run_mode.py).
const SERVERS = [
  { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.delay-300.test' }, // answers after 300 ms
  { name: '🇩🇪 Германия', kind: 'hy2', host: 'de.refuse.test' }, // the proxy refuses: no 204
  { name: '🇺🇸 США', kind: 'hy2', host: 'us.exit.test' }, // the core exits at once
  { name: '🇯🇵 Япония', kind: 'hy2', host: 'jp.silent.test' }, // never answers
];

/**
 * A dev host with `servers` stored, the controller script and the fake cores
 * on a fake Mac, and the page open on it; `close` takes it all down.
 */
async function openCheckWorld(servers) {
  const provider = await startProvider();
  const resourceRoot = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-cores-'));
  const world = { provider, resourceRoot };
  world.close = async () => {
    await world.browser?.close();
    await world.host?.stop();
    await provider.stop();
    await rm(resourceRoot, { recursive: true, force: true });
  };
  // The controller script on a fake Mac, with the fake cores.
  const resources = await installController(path.join(resourceRoot, 'cores'));
  world.host = await startDevHost({
    ca_file: provider.caFile,
    connectivity_endpoints: [provider.statusUrl(204), provider.statusUrl(204)],
    resource_dir: resources.resourceDir,
    tools: resources.tools,
  });
  await writeStoredSubscription(world.host.dataDir, storedSubscription({ url: provider.statusUrl(502), servers }));
  world.browser = await launchBrowser();
  world.page = await world.browser.context.newPage();
  await world.page.goto(world.host.url);
  await world.page.getByText(`${servers.length} подключения в вашей подписке`).waitFor();
  /** What the stand-in cores logged (starts, connections, unreadable documents), for failure messages. */
  world.coreLog = () =>
    readFile(path.join(resourceRoot, 'cores', 'resources', 'resources', 'macos', 'fake-core-runs.log'), 'utf8').catch(() => '');
  return world;
}

/** The badge of every server row, in list order. */
const badgesOf = (page) =>
  page.locator('[aria-label="Серверы"] .node-badge-label').evaluateAll((labels) => labels.map((l) => l.textContent));

describe('node checks', () => {
  let world;
  let host;
  let page;
  let coreLog;

  before(async () => {
    world = await openCheckWorld(SERVERS);
    ({ host, page, coreLog } = world);
  });

  after(async () => {
    await world?.close();
  });

  const badges = () => badgesOf(page);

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
    const final = await runFromTheButton();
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

// "Выбрать самый быстрый" after a run: the reachable server with the lowest
// latency becomes the selected one through select_server.
describe('the fastest server in one click', () => {
  const FAST = [
    { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.delay-700.test' },
    { name: '🇩🇪 Германия', kind: 'hy2', host: 'de.refuse.test' },
    { name: '🇺🇸 США', kind: 'hy2', host: 'us.delay-20.test' },
    { name: '🇯🇵 Япония', kind: 'hy2', host: 'jp.delay-1200.test' },
  ];
  let world;
  let host;
  let page;
  let coreLog;

  before(async () => {
    world = await openCheckWorld(FAST);
    ({ host, page, coreLog } = world);
  });

  after(async () => {
    await world?.close();
  });

  const fastest = () => page.getByRole('button', { name: 'Выбрать самый быстрый' });
  const note = () => page.locator('#fastest-note').textContent();

  it('is unavailable before a run, then selects the server that answered fastest', async () => {
    await page.getByRole('button', { name: 'Проверить все' }).waitFor();
    assert.equal(await fastest().isDisabled(), true);
    assert.equal(await note(), 'Сначала проверьте серверы кнопкой «Проверить все».');

    await page.getByRole('button', { name: 'Проверить все' }).click();
    await page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
    assert.equal(await note(), 'Дождитесь окончания проверки.');
    assert.equal(await fastest().isDisabled(), true);
    const listTop = () => page.locator('.server-list').evaluate((list) => Math.round(list.getBoundingClientRect().top));
    const during = await listTop();
    await screenshot(page, `${ENGINE}-node-check-running`);
    await page.getByRole('button', { name: 'Проверить все' }).waitFor({ timeout: 20_000 });
    // The list stays where it was when the run ends, and its protocol tags stand in one column
    // whatever the badges beside them say.
    assert.equal(await listTop(), during);
    const tagLefts = await page
      .locator('.server-list .protocol-tag')
      .evaluateAll((tags) => tags.map((tag) => Math.round(tag.getBoundingClientRect().left)));
    assert.equal(new Set(tagLefts).size, 1, tagLefts.join(', '));
    const results = (await host.call('node_check_status')).body.results;
    const explained = `${JSON.stringify(results)}\n${await coreLog()}`;
    // США answers after 20 ms, the other two that answer after 700 and 1200 ms.
    assert.deepEqual(results.map((r) => r.state), ['reachable', 'no_response', 'reachable', 'reachable'], explained);
    const expected = results[2];
    const name = 'США';
    assert.equal(await note(), `Самый быстрый: ${name}, ${expected.latencyMs} мс`);
    await fastest().focus();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: new RegExp(`${name}\\s*Выбрано для подключения`) }).waitFor();
    // The button has made itself unavailable by choosing, and still holds the focus.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Выбрать самый быстрый');
    assert.equal((await host.call('get_subscription')).body.selectedServerId, expected.serverId);
    assert.equal(await note(), 'Самый быстрый сервер уже выбран.');
    assert.equal(await fastest().isDisabled(), true);
  });
});

// Server ids are positions in the list: after an accepted offer of other
// servers, the same ids name servers that were never checked, and no figure
// of the old run may pass to them, nor come back with the old list.
describe('results belong to the servers that were checked', () => {
  const CHECKED = [
    { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.delay-400.test' },
    { name: '🇸🇬 Сингапур', kind: 'hy2', host: 'sg.delay-20.test' },
    { name: '🇩🇪 Германия', kind: 'hy2', host: 'de.delay-300.test' },
    { name: '🇯🇵 Япония', kind: 'hy2', host: 'jp.refuse.test' },
  ];
  const OTHERS = [
    { name: '🇵🇱 Польша', kind: 'hy2', host: 'pl.example.net' },
    { name: '🇸🇪 Швеция', kind: 'hy2', host: 'se.example.net' },
    { name: '🇮🇹 Италия', kind: 'hy2', host: 'it.example.net' },
  ];
  let world;
  let host;
  let page;

  before(async () => {
    world = await openCheckWorld(CHECKED);
    ({ host, page } = world);
    await world.provider.serve('others.txt', shareLinks(OTHERS));
    await world.provider.serve('checked.txt', shareLinks(CHECKED));
  });

  after(async () => {
    await world?.close();
  });

  const note = () => page.locator('#fastest-note').textContent();
  const badges = () => badgesOf(page);

  /** Hands the provider's `file` to the application as the web site does, and accepts it on the page. */
  async function acceptOffer(file, firstName) {
    const link = world.provider.url(file);
    const { code, output } = await secondProcess([
      '--dev-profile',
      host.profilePath,
      `tovalkvpn://import?url=${encodeURIComponent(link)}`,
    ]);
    assert.equal(code, 0, output);
    const offer = page.getByRole('region', { name: 'Заменить текущую подписку?' });
    await offer.getByRole('button', { name: 'Заменить подписку' }).click();
    await offer.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: firstName }).waitFor();
  }

  it('a new list of other servers shows no figure of the old run', async () => {
    await page.getByRole('button', { name: 'Проверить все' }).click();
    await page.getByRole('button', { name: 'Остановить проверку' }).waitFor();
    await page.getByRole('button', { name: 'Проверить все' }).waitFor({ timeout: 20_000 });
    const results = (await host.call('node_check_status')).body.results;
    assert.equal(results[1].state, 'reachable', JSON.stringify(results));
    assert.equal(await note(), `Самый быстрый: Сингапур, ${results[1].latencyMs} мс`);

    await acceptOffer('others.txt', 'Польша');
    assert.equal(await note(), 'Сначала проверьте серверы кнопкой «Проверить все».');
    assert.deepEqual(await badges(), ['Не проверено', 'Не проверено', 'Не проверено']);
    assert.deepEqual((await host.call('node_check_status')).body.results, []);
  });

  it('going back to the checked list brings none of its old figures back', async () => {
    await acceptOffer('checked.txt', 'Финляндия');
    assert.equal(await note(), 'Сначала проверьте серверы кнопкой «Проверить все».');
    assert.deepEqual(await badges(), ['Не проверено', 'Не проверено', 'Не проверено', 'Не проверено']);
    assert.deepEqual((await host.call('node_check_status')).body.results, []);
  });
});
