// Daily use of a subscription from a provider that sends its usage and its
// refresh interval with the list: what is left and until when, the refresh
// that comes due by itself (the development profile lowers the interval's
// floor to a few seconds), removing the subscription, and an update that had
// to take the VPN down bringing it back after its restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { connectableHost } from '../support/connectable.mjs';
import { applicationBinary, startDevHost } from '../support/devhost.mjs';
import { ENGINE } from '../support/engine.mjs';
import { SERVERS, shareLinks, storedSubscription, writeStoredSubscription } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';
import { screenshot } from '../support/screenshots.mjs';

const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
// Noon UTC, so that the day is the 15th in every time zone a machine may use.
const MARCH_15_2099 = Date.UTC(2099, 2, 15, 12) / 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits up to `ms` for `probe()` to give something truthy, and returns it. */
async function eventually(probe, ms, what) {
  for (const deadline = Date.now() + ms; ; ) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: nothing within ${ms} ms`);
    await sleep(100);
  }
}

const exists = (file) => access(file).then(
  () => true,
  () => false,
);

describe('what the provider says about the subscription', () => {
  let provider;
  let host;
  let browser;
  let page;

  // 3 GiB and 40 MiB used of 10 GiB: 6.96 GiB left.
  const userinfo = (expire) => `upload=${GIB}; download=${2 * GIB + 40 * MIB}; total=${10 * GIB}; expire=${expire}`;

  before(async () => {
    provider = await startProvider();
    // An interval of 0 hours is lifted to the profile's floor of three seconds.
    await provider.serve('sub.txt', shareLinks(SERVERS.slice(0, 3)), {
      'Subscription-Userinfo': userinfo(MARCH_15_2099),
      'Profile-Update-Interval': '0',
    });
    host = await startDevHost({ ca_file: provider.caFile, subscription_refresh_floor_seconds: 3 });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await provider?.stop();
  });

  const card = () => page.getByRole('region', { name: 'Подключение' });
  const section = () => page.getByRole('region', { name: 'Подписка' });

  it('shows the traffic left and the term after an import, on the card and in the section', async () => {
    await page.getByRole('button', { name: 'У меня уже есть подписка' }).click();
    await page.getByLabel('Ссылка подписки').fill(provider.url('sub.txt'));
    await page.getByRole('button', { name: 'Добавить', exact: true }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await card().getByText('Осталось 7,0 ГБ из 10 ГБ · до 15 марта 2099').waitFor();

    await page.getByRole('button', { name: 'Подписка', exact: true }).click();
    await section().getByText('Осталось 7,0 ГБ из 10 ГБ').waitFor();
    await section().getByText('Использовано 3,0 ГБ').waitFor();
    await section().getByText('до 15 марта 2099').waitFor();
    await section().getByText(/^Список серверов обновлён \d+ \S+ \d{4} в \d\d:\d\d\.$/).waitFor();
    assert.equal(await section().locator('.usage-figures.warning').count(), 0);
    await screenshot(page, `${ENGINE}-subscription-usage`);
    // Nothing of it went into the subscription's own file.
    const stored = await readFile(path.join(host.dataDir, 'subscription.json'), 'utf8');
    assert.ok(stored.startsWith('{"version":1,"subscription_url":'), stored);
    assert.ok(!stored.includes('upload'), stored);
  });

  it('refreshes the list by itself once it is due, and shows what the provider says then', async () => {
    const before = await provider.requests('/files/sub.txt');
    // The provider now reports the subscription as expired.
    await provider.serve('sub.txt', shareLinks(SERVERS.slice(0, 3)), {
      'Subscription-Userinfo': userinfo(Math.floor(Date.now() / 1000) - 3600),
      'Profile-Update-Interval': '0',
    });
    await eventually(async () => (await provider.requests('/files/sub.txt')) >= before + 2, 20_000, 'two refreshes');
    await section().getByText('Подписка истекла').waitFor();
    await card().getByText('Подписка истекла').waitFor();
    assert.equal(await section().locator('.usage-figures.warning').count(), 1);
    await expectAccessible((script) => page.evaluate(script), 'subscription expired');
    // A refresh that runs by itself says nothing when it works.
    assert.equal(await page.getByRole('alert').count(), 0);
  });

  it('a failing refresh stays quiet but for its line', async () => {
    await rm(path.join(provider.workdir, 'files', 'sub.txt'));
    await section().getByText(/^Автоматическое обновление не удалось\. Список серверов обновлён/).waitFor({ timeout: 20_000 });
    assert.equal(await page.getByRole('alert').count(), 0);
    // The stored list stays in use.
    await section().getByText('3 сервера').waitFor();
  });

  it('removing the subscription asks first and brings back the first start', async () => {
    await section().getByRole('button', { name: 'Удалить подписку' }).click();
    await section().getByText(/Удалить подписку с этого устройства\?/).waitFor();
    await expectAccessible((script) => page.evaluate(script), 'removal question');
    await section().getByRole('button', { name: 'Удалить', exact: true }).click();
    await page.getByText('Начните с подписки').waitFor();
    assert.equal(await card().getByText(/Осталось|истекла/).count(), 0);
    assert.equal(await exists(path.join(host.dataDir, 'subscription.json')), false);
    assert.equal(await exists(path.join(host.dataDir, 'subscription-info.json')), false);
    const summary = await host.call('get_subscription');
    assert.deepEqual(summary.body, { configured: false, skippedServers: 0, servers: [], selectedServerId: null });
  });
});

describe('an update that had to take the VPN down', () => {
  let work;
  let provider;
  let world;
  let browser;
  let page;
  let restartedPage;
  let bundle;

  /**
   * The new bundle's executable. In Chromium it is the application itself,
   * started by the old one with its arguments (its URL line goes to a file);
   * the window cannot be handed from one WebDriver session to another, so
   * under WebKit it only notes its arguments and the flow opens the window of
   * the same installation again.
   */
  async function buildBundle(built) {
    await mkdir(path.join(built, 'Contents', 'MacOS'), { recursive: true });
    const notes = `printf '%s\\n' "$@" > "$(dirname "$0")/../../../restarted-with"\n`;
    const chromium = `echo $$ > "$(dirname "$0")/../../../restarted.pid"\nexec '${applicationBinary()}' "$@" > "$(dirname "$0")/../../../restarted.out" 2>&1\n`;
    await writeFile(path.join(built, 'Contents', 'MacOS', 'tovalk-vpn'), `#!/bin/sh\n${notes}${ENGINE === 'webkit' ? '' : chromium}`, {
      mode: 0o755,
    });
    await writeFile(path.join(built, 'Contents', 'version'), 'new');
  }

  before(async () => {
    work = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-reconnect-'));
    execFileSync('/usr/bin/minisign', ['-G', '-W', '-p', path.join(work, 'k.pub'), '-s', path.join(work, 'k.key')]);
    const pubkey = Buffer.from(await readFile(path.join(work, 'k.pub'))).toString('base64');
    provider = await startProvider();
    await provider.serve('sub.txt', shareLinks(SERVERS));

    const built = path.join(work, 'build', 'Tovalk VPN.app');
    await buildBundle(built);
    const out = path.join(work, 'release');
    execFileSync(path.join(ROOT, 'scripts', 'release.sh'), [built, '0.3.0', path.join(work, 'k.key'), out, provider.url('package.tar.gz')]);
    await provider.serve('package.tar.gz', await readFile(path.join(out, 'tovalk-vpn-0.3.0.app.tar.gz')));
    await provider.serve('latest.json', await readFile(path.join(out, 'latest.json')));

    bundle = path.join(work, 'Applications', 'Tovalk VPN.app');
    await mkdir(path.join(bundle, 'Contents', 'MacOS'), { recursive: true });
    await writeFile(path.join(bundle, 'Contents', 'version'), 'old');

    world = await connectableHost(provider, [provider.statusUrl(204), provider.statusUrl(204)], {
      app_bundle: bundle,
      updater: { endpoints: [provider.url('latest.json')], pubkey },
    });
    // The Finnish Hysteria2 server, from the provider's own list.
    await writeStoredSubscription(world.host.dataDir, storedSubscription({ url: provider.url('sub.txt'), selected: 'server-3' }));
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(world.host.url);
  });

  after(async () => {
    // The restarted application first: the installation is removed under it otherwise.
    const pid = Number(await readFile(path.join(work ?? '/nonexistent', 'Applications', 'restarted.pid'), 'utf8').catch(() => '0'));
    if (pid) {
      try {
        process.kill(pid, 'SIGTERM');
        await eventually(() => {
          try {
            process.kill(pid, 0);
            return false;
          } catch {
            return true;
          }
        }, 10_000, 'the restarted application ending');
      } catch {}
    }
    await browser?.close();
    await world?.stop();
    await provider?.stop();
    if (work) await rm(work, { recursive: true, force: true });
  });

  it('installs while connected: the VPN goes down and the application restarts', async () => {
    await page.getByRole('button', { name: 'Подключить', exact: true }).click();
    await page.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 20_000 });

    await page.getByRole('button', { name: 'Обновления приложения' }).click();
    const popover = page.getByRole('dialog', { name: 'Обновления приложения' });
    await popover.getByRole('button', { name: 'Проверить обновления' }).click();
    await page.getByRole('button', { name: 'Обновить приложение' }).click();
    await page.getByText('Пакет скачан, подпись проверена. Настройки и подписка сохранятся.').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Установить обновление' }).click();
    await page.getByRole('button', { name: 'Установить и перезапустить' }).click();
    let timer;
    const ended = await Promise.race([
      world.host.exited,
      new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), 30_000))),
    ]);
    clearTimeout(timer);
    assert.notEqual(ended, 'still running');
    assert.equal(ended.code, 0, await world.host.output());
    assert.equal(await readFile(path.join(bundle, 'Contents', 'version'), 'utf8'), 'new');
  });

  it('the restarted version connects again with the same server and mode, and names its version', async () => {
    if (ENGINE === 'webkit') {
      await eventually(() => exists(path.join(work, 'Applications', 'restarted-with')), 10_000, 'the restart');
      // WebKitWebDriver serves one session at a time: the old window's goes first.
      await page.close();
      restartedPage = await browser.context.newPage();
      await restartedPage.goto(world.host.url);
    } else {
      const url = await eventually(
        async () => (await readFile(path.join(work, 'Applications', 'restarted.out'), 'utf8').catch(() => '')).match(/^http:\/\/127\.0\.0\.1:\d+\/\?token=\S+$/m)?.[0],
        30_000,
        'the restarted dev host',
      );
      restartedPage = page;
      await restartedPage.goto(url);
    }
    await restartedPage.getByText('Tovalk VPN обновлён до 0.3.0').waitFor({ timeout: 30_000 });
    await restartedPage.locator('.status-pill.connected', { hasText: 'Подключено' }).waitFor({ timeout: 30_000 });
    await restartedPage.getByRole('heading', { name: 'Финляндия' }).waitFor();
    assert.equal(await readFile(path.join(world.runtime, 'macos-routing-mode'), 'utf8'), 'system-singbox\n');
    // Taken once: the record is gone.
    assert.equal(await exists(path.join(world.host.dataDir, 'update-reconnect.json')), false);
    await restartedPage.getByRole('button', { name: 'Отключить', exact: true }).click();
    await restartedPage.locator('.status-pill', { hasText: 'Не подключено' }).waitFor({ timeout: 20_000 });
  });
});
