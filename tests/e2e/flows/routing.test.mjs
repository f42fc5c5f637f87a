// The routing choice lives in the web view's storage and survives a reload.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { expectAccessible } from '../support/a11y.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { startDevHost } from '../support/devhost.mjs';
import { storedSubscription, writeStoredSubscription } from '../support/fixtures.mjs';

describe('routing choice', () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await startDevHost();
    // Nothing listens on port 1: the start-up refresh fails at once and the
    // stored servers stay, which is all this flow needs.
    await writeStoredSubscription(host.dataDir, storedSubscription({ url: 'https://localhost:1/sub' }));
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(host.url);
    await page.getByRole('button', { name: 'Маршрутизация' }).click();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const chips = () => page.getByRole('list', { name: 'Выбранные приложения' }).getByRole('listitem');
  const picker = () => page.getByRole('dialog', { name: 'Приложения и процессы' });

  it('starts with the whole computer and the default browser selected', async () => {
    await page.getByRole('heading', { name: 'Ваши правила' }).waitFor();
    assert.equal(await page.getByRole('button', { name: /Весь компьютер/ }).getAttribute('aria-pressed'), 'true');
    await page.getByText('Один маршрут для всего компьютера').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tovalk.routingMode')), null);
    await expectAccessible((script) => page.evaluate(script), 'the routing panel');
  });

  it('a per-application mode needs a selection before connecting', async () => {
    await page.getByRole('button', { name: /Выбранные напрямую/ }).click();
    assert.deepEqual(await chips().allInnerTexts(), ['Google Chrome']);
    await page.getByRole('button', { name: 'Выбрать приложения' }).click();
    await picker().getByText('ПРЯМОЕ ПОДКЛЮЧЕНИЕ').waitFor();
    const chrome = picker().getByRole('switch', { name: /Google Chrome/ });
    await chrome.waitFor();
    await chrome.click();
    assert.equal(await chrome.getAttribute('aria-checked'), 'false');
    await picker().getByText('Выбрано: 0').waitFor();
    await expectAccessible((script) => page.evaluate(script), 'the application picker');
    await page.getByRole('button', { name: 'Выберите приложения' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Выберите приложения' }).isDisabled(), true);
    await chrome.click();
    await picker().getByRole('button', { name: 'Готово' }).click();
    await picker().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Подключить' }).waitFor();
  });

  it('keeps the mode and the selection across a reload', async () => {
    await page.reload();
    await page.getByRole('button', { name: 'Маршрутизация' }).click();
    assert.equal(await page.getByRole('button', { name: /Выбранные напрямую/ }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await chips().allInnerTexts(), ['Google Chrome']);
    assert.equal(await page.evaluate(() => localStorage.getItem('tovalk.routingMode')), 'bypass');
    assert.equal(
      await page.evaluate(() => localStorage.getItem('zorvan.selectedApplicationPaths')),
      '["/Applications/Google Chrome.app"]',
    );
    await page.getByText('Выбранные напрямую').last().waitFor();
  });

  it('a stored value that cannot be read falls back to the defaults', async () => {
    await page.evaluate(() => {
      localStorage.setItem('tovalk.routingMode', 'Selected');
      localStorage.setItem('zorvan.selectedApplicationPaths', '[]');
    });
    await page.reload();
    await page.getByRole('button', { name: 'Маршрутизация' }).click();
    assert.equal(await page.getByRole('button', { name: /Весь компьютер/ }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: /Выбранные через VPN/ }).click();
    assert.deepEqual(await chips().allInnerTexts(), ['Google Chrome']);
  });

  it('asks before the two per-application modes swap what the selection means, and can go back', async () => {
    const mode = (name) => page.getByRole('button', { name });
    const question = page.getByRole('group', { name: /теперь/ });
    await mode(/Выбранные через VPN/).waitFor();
    assert.equal(await mode(/Выбранные через VPN/).getAttribute('aria-pressed'), 'true');

    await mode(/Выбранные напрямую/).click();
    await question.waitFor();
    assert.equal(
      (await question.innerText()).split('\n')[0],
      '1 приложение теперь будет работать напрямую. Остальные приложения — через VPN.',
    );
    assert.equal(await mode(/Выбранные через VPN/).getAttribute('aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('tovalk.routingMode')), 'selected');
    // The question takes the focus once it is drawn.
    await page.waitForFunction(() => document.activeElement?.textContent === 'Переключить');

    await page.getByRole('button', { name: 'Оставить как было' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await mode(/Выбранные через VPN/).getAttribute('aria-pressed'), 'true');
    await page.waitForFunction(() => document.activeElement?.textContent?.startsWith('↘Выбранные напрямую'));

    await mode(/Выбранные напрямую/).click();
    await page.getByRole('button', { name: 'Переключить' }).click();
    await question.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /Выбранные напрямую/, pressed: true }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('tovalk.routingMode')), 'bypass');
    assert.deepEqual(await chips().allInnerTexts(), ['Google Chrome']);
  });
});
