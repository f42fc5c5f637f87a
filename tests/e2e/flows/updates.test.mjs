// The updates panel against a loopback update channel: a check finds a newer
// version, the download shows its progress and can be cancelled, a finished
// download is ready to install, and the install replaces the bundle and
// starts the new one with its options while the old process ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { applicationBinary, startDevHost } from '../support/devhost.mjs';
import { ENGINE } from '../support/engine.mjs';
import { startProvider } from '../support/provider.mjs';

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

/**
 * Writes a built bundle whose executable writes its arguments and its pid
 * beside the installed bundle when started, as a release starts from; a dev
 * host then goes on as this build's application, the window does not.
 */
async function buildBundle(bundle, version) {
  await mkdir(path.join(bundle, 'Contents', 'MacOS'), { recursive: true });
  await writeFile(
    path.join(bundle, 'Contents', 'MacOS', 'tovalk-vpn'),
    '#!/bin/sh\nbeside="$(dirname "$0")/../../.."\nprintf \'%s\\n\' "$@" > "$beside/restarted-with"\n' +
      'echo $$ > "$beside/restarted.pid"\n' +
      `[ "$1" = --dev-host ] && exec '${applicationBinary()}' "$@"\nexit 0\n`,
    { mode: 0o755 },
  );
  await writeFile(path.join(bundle, 'Contents', 'version'), version);
  // 16 MiB that do not compress, so that the slow route takes a few seconds
  // and the page can show the progress and cancel.
  await writeFile(path.join(bundle, 'Contents', 'padding'), randomBytes(12 * 1024 * 1024).toString('base64'));
}

describe('updating the application', () => {
  let work;
  let provider;
  let host;
  let browser;
  let page;
  let bundle;

  before(async () => {
    work = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-updates-'));
    execFileSync('/usr/bin/minisign', ['-G', '-W', '-p', path.join(work, 'k.pub'), '-s', path.join(work, 'k.key')]);
    const pubkey = Buffer.from(await readFile(path.join(work, 'k.pub'))).toString('base64');

    // The release command makes the package, its version-bound signature and
    // the manifest, exactly as a release does.
    provider = await startProvider();
    const built = path.join(work, 'build', 'Tovalk VPN.app');
    await buildBundle(built, 'new');
    const out = path.join(work, 'release');
    execFileSync(path.join(ROOT, 'scripts', 'release.sh'), [
      built,
      '0.3.0',
      path.join(work, 'k.key'),
      out,
      provider.slowUrl('package.tar.gz'),
    ]);
    await provider.serve('package.tar.gz', await readFile(path.join(out, 'tovalk-vpn-0.3.0.app.tar.gz')));
    const manifest = JSON.parse(await readFile(path.join(out, 'latest.json'), 'utf8'));
    await provider.serve('latest.json', JSON.stringify({ ...manifest, notes: 'Быстрее подключение.' }));

    bundle = path.join(work, 'Applications', 'Tovalk VPN.app');
    await mkdir(path.join(bundle, 'Contents', 'MacOS'), { recursive: true });
    await writeFile(path.join(bundle, 'Contents', 'version'), 'old');

    host = await startDevHost({
      ca_file: provider.caFile,
      app_bundle: bundle,
      updater: { endpoints: [provider.url('latest.json')], pubkey },
    });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
  });

  after(async () => {
    await browser?.close();
    await stopRestarted();
    await host?.stop();
    await provider?.stop();
    if (work) await rm(work, { recursive: true, force: true });
  });

  const popover = () => page.getByRole('dialog', { name: 'Обновления приложения' });
  // Presses Enter on a pop-over button, as a keyboard user does.
  const press = async (name) => {
    await popover().getByRole('button', { name }).focus();
    await page.keyboard.press('Enter');
  };
  // A button that its own action replaces hands the focus on inside the pop-over.
  const focusReaches = (name) =>
    page.waitForFunction((text) => document.activeElement?.textContent === text && document.activeElement.closest('#update-popover'), name);

  /** Ends the process the install started, if it still runs. */
  async function stopRestarted() {
    const pid = Number(await readFile(path.join(work, 'Applications', 'restarted.pid'), 'utf8').catch(() => ''));
    if (!pid) return;
    const running = () => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    if (running()) process.kill(pid, 'SIGTERM');
    for (const deadline = Date.now() + 10_000; running() && Date.now() < deadline; )
      await new Promise((resolve) => setTimeout(resolve, 50));
  }

  it('a check finds the newer version and shows its notes', async () => {
    await page.getByRole('button', { name: 'Обновления приложения' }).click();
    await popover().getByRole('button', { name: 'Проверить обновления' }).click();
    await page.getByRole('button', { name: /Доступна версия 0\.3\.0/ }).waitFor();
    await page.getByText('Быстрее подключение.').waitFor();
  });

  it('the download shows progress and can be cancelled without an error', async () => {
    await press('Обновить приложение');
    await page.getByRole('progressbar', { name: 'Загрузка обновления' }).waitFor();
    await focusReaches('Отменить загрузку');
    await page.getByText(/Загружаем: .* МБ/).waitFor();
    await press('Отменить загрузку');
    await page.getByRole('button', { name: 'Обновить приложение' }).waitFor();
    await focusReaches('Обновить приложение');
    assert.equal(await page.getByRole('alert').count(), 0);
    const status = await host.call('update_status');
    assert.equal(status.body.phase, 'available');
    assert.equal(status.body.error, null);
  });

  it('a finished download is ready to install', async () => {
    await press('Обновить приложение');
    await page.getByText('Пакет скачан, подпись проверена. Настройки и подписка сохранятся.').waitFor({
      timeout: 30_000,
    });
    await focusReaches('Установить обновление');
    await press('Установить обновление');
    await focusReaches('Установить и перезапустить');
    await press('Отмена');
    await focusReaches('Установить обновление');
  });

  it('installing replaces the bundle and restarts with the same arguments', async () => {
    await page.getByRole('button', { name: 'Установить обновление' }).click();
    await page.getByRole('button', { name: 'Установить и перезапустить' }).click();
    const ended = await Promise.race([
      host.exited,
      new Promise((resolve) => setTimeout(() => resolve('still running'), 20_000)),
    ]);
    assert.notEqual(ended, 'still running');
    assert.equal(ended.code, 0, await host.output());
    assert.equal(await readFile(path.join(bundle, 'Contents', 'version'), 'utf8'), 'new');
    const deadline = Date.now() + 10_000;
    let recorded = '';
    while (!recorded && Date.now() < deadline) {
      recorded = await readFile(path.join(work, 'Applications', 'restarted-with'), 'utf8').catch(() => '');
      if (!recorded) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const args = recorded.trimEnd().split('\n');
    // The first argument of the process the flow started: the dev host, or the window under WebDriver.
    assert.equal(args[0], ENGINE === 'webkit' ? '--automation' : '--dev-host');
    assert.ok(args.includes('--dev-profile'), recorded);
  });

  // The window restarts with a page of its own; a browser's page must find
  // the new dev host where it found the old one.
  const browserOnly = ENGINE === 'webkit' && 'the window opens its own page in the new process';

  it('the open page reaches the restarted dev host: no failed install, no lost connection', { skip: browserOnly }, async () => {
    // Same port, same token: the flow's own client reaches the new process too.
    let status = null;
    for (const deadline = Date.now() + 20_000; status?.status !== 200 && Date.now() < deadline; ) {
      status = await host.call('update_status').catch(() => null);
      if (status?.status !== 200) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(status?.status, 200, await host.output());
    assert.equal(status.body.phase, 'idle');

    await popover().getByRole('button', { name: 'Проверить обновления' }).waitFor({ timeout: 10_000 });
    // A status poll that was on its way while the processes changed may have
    // failed; the next one, three seconds on, reaches the new process.
    await page.getByText('Нет связи с приложением', { exact: false }).waitFor({ state: 'detached', timeout: 10_000 });
    await page.getByText('Не подключено').first().waitFor();
    assert.equal(await page.getByText('Установка не завершена', { exact: false }).count(), 0);
    assert.equal(await page.getByText('Нет связи с приложением', { exact: false }).count(), 0);
  });
});
