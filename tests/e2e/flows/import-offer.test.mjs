// A subscription link from the web site: a second process started with the
// site's deep link hands it to the running application, the page offers the
// import without ever seeing the link, and accepting it imports from a
// provider on loopback HTTPS. The purchase and account buttons open the
// configured web domain, which the page also names when no browser opens.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { secondProcess, startDevHost } from '../support/devhost.mjs';
import { shareLinks } from '../support/fixtures.mjs';
import { startProvider } from '../support/provider.mjs';

const WEB_DOMAIN = 'vpn.example.test';

describe('an import offer from the web site', () => {
  let provider;
  let host;
  let browser;
  let page;
  let openerDir;
  let link;

  before(async () => {
    provider = await startProvider();
    await provider.serve(
      'offer.txt',
      shareLinks([
        { name: '🇳🇱 Нидерланды', kind: 'reality', host: 'nl.example.net' },
        { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.example.net' },
      ]),
    );
    link = provider.url('offer.txt');

    // A browser opener that writes down what it was asked to open, and
    // fails once a file "fail" lies beside it.
    openerDir = await mkdtemp(path.join(tmpdir(), 'tovalk-e2e-opener-'));
    const opener = path.join(openerDir, 'open');
    await writeFile(
      opener,
      `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerDir}/opened'\n[ -e '${openerDir}/fail' ] && exit 1\nexit 0\n`,
    );
    await chmod(opener, 0o755);

    host = await startDevHost({ ca_file: provider.caFile, web_domain: WEB_DOMAIN, tools: { open: opener } });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
    await page.getByRole('heading', { name: 'Начните с подписки' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await provider?.stop();
    if (openerDir) await rm(openerDir, { recursive: true, force: true });
  });

  const offerPanel = () => page.getByRole('region', { name: 'Добавить подписку в Tovalk VPN?' });

  it('the purchase and account buttons open the configured web domain', async () => {
    await page.getByRole('button', { name: 'Оформить подписку' }).first().click();
    await page.getByRole('button', { name: 'Личный кабинет' }).first().click();
    // A click returns before the application has run the opener.
    const expected = `https://${WEB_DOMAIN}/buy\nhttps://${WEB_DOMAIN}/account\n`;
    const opened = () => readFile(path.join(openerDir, 'opened'), 'utf8').catch(() => '');
    for (const deadline = Date.now() + 10_000; (await opened()) !== expected && Date.now() < deadline; )
      await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(await opened(), expected);
    assert.equal(await page.getByRole('alert').count(), 0);
  });

  it('a browser that does not open has the page name the same domain', async () => {
    await writeFile(path.join(openerDir, 'fail'), '');
    await page.getByRole('button', { name: 'Личный кабинет' }).first().click();
    await page.getByRole('alert').filter({ hasText: `Не удалось открыть браузер. Перейдите на ${WEB_DOMAIN}.` }).waitFor();
  });

  it('a second process hands the site\'s link to the running application and ends', async () => {
    const deepLink = `tovalkvpn://import?url=${encodeURIComponent(link)}`;
    const { code, output } = await secondProcess(['--dev-profile', host.profilePath, deepLink]);
    assert.equal(code, 0, output);
    await offerPanel().waitFor();
    // The question takes the focus when it appears.
    await page.waitForFunction(() => document.activeElement?.id === 'offer-title');
    await offerPanel()
      .getByText('Из браузера получена ссылка. Продолжайте, если вы сами нажали кнопку добавления на сайте вашего VPN-сервиса.')
      .waitFor();
  });

  it('the page sees an identifier and the provider\'s host, never the link', async () => {
    const { status, body } = await host.call('pending_import');
    assert.equal(status, 200);
    assert.deepEqual(Object.keys(body).sort(), ['host', 'id']);
    assert.equal(body.host, new URL(link).hostname);
    await offerPanel().getByText(`Источник: ${body.host}`).waitFor();
    await expectAccessible((expression) => page.evaluate(expression), 'an offer naming its provider');
    assert.match(body.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal((await page.content()).includes('offer.txt'), false);
  });

  it('accepting imports the offered link from the provider', async () => {
    const before = await provider.requests('/files/offer.txt');
    await offerPanel().getByRole('button', { name: 'Добавить подписку' }).focus();
    await page.keyboard.press('Enter');
    await offerPanel().waitFor({ state: 'detached' });
    // The focus stays at the top of the workspace, where the question was.
    await page.waitForFunction(() => document.activeElement?.classList.contains('section-title'));
    await page.getByRole('heading', { name: 'Нидерланды' }).waitFor();
    await page.getByText(`Подписка добавлена: ${new URL(link).hostname}`).waitFor();
    await expectAccessible((expression) => page.evaluate(expression), 'an accepted offer confirmed');
    assert.equal(await provider.requests('/files/offer.txt'), before + 1);
    const stored = JSON.parse(await readFile(path.join(host.dataDir, 'subscription.json'), 'utf8'));
    assert.equal(stored.subscription_url, link);
    assert.equal(stored.servers.length, 2);
    assert.deepEqual(await host.call('pending_import'), { status: 200, body: null });
  });
});
