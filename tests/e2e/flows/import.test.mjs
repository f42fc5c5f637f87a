// Adding a subscription through the dialog from a provider on loopback
// HTTPS, choosing a server and refreshing the list.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { shareLinks } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

const FIRST = [
  { name: '🇳🇱 — Нидерланды', kind: 'reality', host: 'nl.example.net' },
  { name: '🇩🇪 Германия', kind: 'xhttp', host: 'de.example.net' },
  { name: 'Старый формат', kind: 'ss', host: 'old.example.net' },
  { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.example.net' },
];

describe('adding a subscription', () => {
  let provider;
  let host;
  let browser;
  let page;

  before(async () => {
    provider = await startProvider();
    await provider.serve('sub.txt', shareLinks(FIRST));
    host = await startDevHost({ ca_file: provider.caFile });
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
  const stored = async () => JSON.parse(await readFile(path.join(host.dataDir, 'subscription.json'), 'utf8'));

  it('a refused link keeps the dialog open with the message', async () => {
    await page.getByRole('button', { name: 'У меня уже есть подписка' }).click();
    await page.getByLabel('Ссылка подписки').fill('http://localhost/sub');
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('dialog').getByText('Ссылка подписки должна быть обычной HTTPS-ссылкой').waitFor();
  });

  it('imports the trimmed link, closes the dialog and lists the servers', async () => {
    const link = provider.url('sub.txt');
    await page.getByLabel('Ссылка подписки').fill(`  ${link}  `);
    await page.getByLabel('Ссылка подписки').press('Enter');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByText('3 подключения в вашей подписке').waitFor();
    assert.deepEqual(
      (await rows().allInnerTexts()).map((text) => text.split('\n')[0]),
      ['Нидерланды', 'Германия', 'Финляндия'],
    );
    await page
      .getByText('Не добавлено профилей: 1. Их формат или параметры пока не поддерживаются. Остальные серверы доступны.')
      .waitFor();
    await page.getByRole('heading', { name: 'Нидерланды' }).waitFor();
    const record = await stored();
    assert.equal(record.subscription_url, link);
    assert.equal(record.selected_server_id, 'server-1');
  });

  it('selecting a server stores it and the card follows', async () => {
    await rows().filter({ hasText: 'Финляндия' }).click();
    await page.getByRole('heading', { name: 'Финляндия' }).waitFor();
    await page.getByText('Hysteria2 · Весь компьютер').waitFor();
    assert.equal((await stored()).selected_server_id, 'server-3');
  });

  it('refreshing takes the provider\'s new list and keeps the chosen server', async () => {
    const before = await provider.requests('/files/sub.txt');
    await provider.serve(
      'sub.txt',
      shareLinks([
        { name: '🇸🇪 Швеция', kind: 'reality', host: 'se.example.net' },
        ...FIRST.filter((entry) => entry.kind !== 'ss'),
      ]),
    );
    await page.getByRole('button', { name: '↻ Обновить' }).click();
    await page.getByText('4 подключения в вашей подписке').waitFor();
    assert.equal(await provider.requests('/files/sub.txt'), before + 1);
    await page.getByRole('heading', { name: 'Финляндия' }).waitFor();
    assert.equal((await stored()).selected_server_id, 'server-4');
    assert.equal(await page.getByText(/Не добавлено профилей/).count(), 0);
  });

  it('after a reload the start-up refresh runs once and the choice stays', async () => {
    const before = await provider.requests('/files/sub.txt');
    await page.reload();
    await page.getByRole('heading', { name: 'Финляндия' }).waitFor();
    await page.getByRole('button', { name: 'Подключить' }).waitFor();
    assert.equal(await provider.requests('/files/sub.txt'), before + 1);
  });
});
