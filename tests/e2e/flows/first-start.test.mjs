// First start with nothing stored: the page loads from the embedded assets,
// asks for the subscription and offers the ways to get one.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';

describe('first start without a subscription', () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startDevHost();
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('is the Russian page of the product', async () => {
    assert.equal(await page.title(), 'Tovalk VPN');
    assert.equal(await page.getAttribute('html', 'lang'), 'ru');
    assert.equal(await page.getAttribute('meta[name="theme-color"]', 'content'), '#0969da');
    assert.equal(await page.locator('#root').count(), 1);
    await page.getByText('Tovalk VPN 0.2.16').waitFor();
  });

  it('shows the empty state with the purchase and account buttons', async () => {
    await page.getByRole('heading', { name: 'Начните с подписки' }).waitFor();
    for (const name of ['Оформить подписку', 'Личный кабинет', 'У меня уже есть подписка', '+ Добавить']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).isVisible(), true, name);
    }
    const connect = page.getByRole('button', { name: 'Сначала добавьте подписку' });
    assert.equal(await connect.isDisabled(), true);
    await page.getByRole('heading', { name: 'Выберите свой маршрут' }).waitFor();
  });

  it('the application reports no subscription, and the subscription section says so', async () => {
    const answer = await host.call('get_subscription');
    assert.deepEqual(answer, {
      status: 200,
      body: { configured: false, skippedServers: 0, servers: [], selectedServerId: null },
    });
    await page.getByRole('button', { name: 'Подписка', exact: true }).click();
    await page.getByText('Подписка не добавлена').waitFor();
    await page.getByText('0 серверов').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Добавить подписку' }).isEnabled(), true);
  });

  it('opens the subscription dialog with a masked, focused field and closes it by Escape', async () => {
    await page.getByRole('button', { name: 'Добавить подписку' }).click();
    const field = page.getByLabel('Ссылка подписки');
    await field.waitFor();
    assert.equal(await field.getAttribute('type'), 'password');
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await field.fill('   ');
    assert.equal(await page.getByRole('button', { name: 'Добавить', exact: true }).isDisabled(), true);
    await page.keyboard.press('Escape');
    await field.waitFor({ state: 'detached' });
  });
});
