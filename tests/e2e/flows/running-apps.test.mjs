// The application picker lists what the catalogue found running, from the
// fake id, ps and lsof with a recorded listing of one user's session.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';

const RECORDED = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'process_tools', 'recorded');

describe('application picker', () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startDevHost(
      {},
      {
        processOutputs: {
          id: '501\n',
          ps: await readFile(path.join(RECORDED, 'ps-user.txt')),
          lsof: await readFile(path.join(RECORDED, 'lsof-codex.txt')),
        },
      },
    );
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
    await page.getByRole('button', { name: 'Маршрутизация' }).click();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const picker = () => page.getByRole('dialog', { name: 'Приложения и процессы' });
  const rows = () => picker().getByRole('switch');

  it('lists the running applications and processes in name order', async () => {
    await page.getByRole('button', { name: /Выбранные через VPN/ }).click();
    await page.getByRole('button', { name: 'Выбрать приложения' }).click();
    await rows().first().waitFor();
    const names = await picker().locator('.app-name').allInnerTexts();
    assert.deepEqual(names, [
      'Codex CLI',
      'Google Chrome',
      'node',
      'node',
      'Safari',
      'ssh',
      'Telegram',
      'Terminal',
      'Zoom',
      'Яндекс Музыка',
    ]);
    assert.equal(await picker().getByText('Список доступен в нативном окне приложения').count(), 0);
  });

  it('two programs of the same name are told apart by their folder, and the search does not move the dialog', async () => {
    const nodeLines = await picker()
      .locator('.app-row')
      .evaluateAll((rows) => rows.filter((row) => row.querySelector('.app-name').textContent === 'node').map((row) => row.querySelector('.app-sub').textContent));
    assert.equal(nodeLines.length, 2);
    assert.notEqual(nodeLines[0], nodeLines[1], nodeLines.join(' | '));
    for (const line of nodeLines) assert.match(line, /^Процесс · \d+ процесс\S* · \//);
    const box = () => picker().evaluate((dialog) => { const r = dialog.getBoundingClientRect(); return [Math.round(r.top), Math.round(r.height)]; });
    const before = await box();
    await picker().getByRole('searchbox', { name: 'Поиск приложений' }).fill('ssh');
    await picker().locator('.app-name').filter({ hasText: 'Safari' }).waitFor({ state: 'detached' });
    assert.deepEqual(await box(), before);
    await picker().getByRole('searchbox', { name: 'Поиск приложений' }).fill('');
    await picker().locator('.app-name').filter({ hasText: 'Safari' }).waitFor();
  });

  it('a chosen process is remembered by its target string', async () => {
    await picker().getByRole('switch', { name: /ssh/ }).click();
    await picker().getByRole('switch', { name: /Codex CLI/ }).click();
    await picker().getByText('Выбрано: 3').waitFor();
    await picker().getByRole('button', { name: 'Готово' }).click();
    await picker().waitFor({ state: 'detached' });
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('zorvan.selectedApplicationPaths')));
    assert.deepEqual([...stored].sort(), ['/Applications/Google Chrome.app', 'process-file:///usr/bin/ssh', 'process-path://codex']);
  });

  it('the list follows what runs when it is refreshed', async () => {
    await writeFile(path.join(host.root, 'process-tools', 'ps.out'), ' 77 /opt/homebrew/bin/python3.12\n');
    await page.getByRole('button', { name: 'Выбрать приложения' }).click();
    await picker().getByRole('button', { name: 'Обновить список' }).click();
    await picker().getByRole('switch', { name: /python3\.12/ }).waitFor();
    assert.deepEqual(await picker().locator('.app-name').allInnerTexts(), ['python3.12']);
  });
});
