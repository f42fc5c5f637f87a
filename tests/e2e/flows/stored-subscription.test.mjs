// A subscription already stored on disk whose provider fails at start-up:
// the page keeps the stored servers, says so, lists them with their flags
// (pictures served from the embedded assets) and filters them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { SERVERS, storedSubscription, writeStoredSubscription } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

describe('stored subscription', () => {
  let provider;
  let host;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    host = await startDevHost({ ca_file: provider.caFile });
    await writeStoredSubscription(
      host.dataDir,
      storedSubscription({ url: provider.statusUrl(502), selected: 'server-2', skipped: 2 }),
    );
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await provider?.stop();
  });

  const rows = () => page.getByRole('list', { name: 'Серверы' }).getByRole('button');

  it('keeps the stored servers when the start-up refresh fails', async () => {
    await page.getByText('Не удалось обновить серверы. Используется сохранённая подписка.').waitFor();
    assert.equal(await provider.requests('/status/502'), 1);
    await page.getByText(`${SERVERS.length} подключений в вашей подписке`).waitFor();
    assert.equal(await rows().count(), SERVERS.length);
    await page.getByRole('heading', { name: 'Германия · Франкфурт' }).waitFor();
    const selected = page.getByRole('list', { name: 'Серверы' }).getByRole('button', { pressed: true });
    assert.match(await selected.innerText(), /Выбрано для подключения/);
    await page
      .getByText('Не добавлено профилей: 2. Их формат или параметры пока не поддерживаются. Остальные серверы доступны.')
      .waitFor();
    assert.equal(await page.getByRole('status').innerText(), 'Не подключено');
  });

  it('shows flags read from the names, and the flag pictures load', async () => {
    const codes = await page.locator('.server-list [data-country]').evaluateAll((tiles) =>
      tiles.map((t) => t.getAttribute('data-country')),
    );
    assert.deepEqual(codes, ['nl', 'de', 'fi', 'us', 'jp', 'al']);
    const picture = await page
      .locator('.server-list [data-country="nl"]')
      .evaluate((tile) => getComputedStyle(tile).backgroundImage);
    const url = /url\("?([^")]+)"?\)/.exec(picture)?.[1];
    assert.ok(url, `no flag picture in ${picture}`);
    const response = await page.request.get(url);
    assert.equal(response.status(), 200);
    assert.match(await response.text(), /<svg/);
    assert.match(await rows().nth(0).innerText(), /^Нидерланды/);
  });

  it('filters by search text and protocol tab', async () => {
    const search = page.getByRole('searchbox', { name: 'Поиск серверов' });
    await search.fill('ФИН');
    assert.equal(await rows().count(), 1);
    await search.fill('');
    await page.getByRole('tab', { name: 'XHTTP' }).click();
    assert.equal(await rows().count(), 2);
    await page.getByRole('tab', { name: 'Hysteria2' }).click();
    await search.fill('Япония');
    await page.getByText('Ничего не найдено').waitFor();
    await search.fill('');
    await page.getByRole('tab', { name: 'Все' }).click();
    assert.equal(await rows().count(), SERVERS.length);
  });

  it('the subscription section counts the servers', async () => {
    await page.getByRole('button', { name: 'Подписка', exact: true }).click();
    await page.getByText('Подписка добавлена').waitFor();
    await page.getByText(`${SERVERS.length} серверов`).waitFor();
  });
});
