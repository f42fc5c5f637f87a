// @vitest-environment happy-dom
import { act, screen } from '@testing-library/preact';
import { describe, expect, it, onTestFinished } from 'vitest';
import { CONNECTED, FakeCommands, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, renderPage, settle, type, useFakeClock } from '../../test/renderPage';

useFakeClock();

const linkField = () => screen.getByLabelText('Ссылка подписки') as HTMLInputElement;
const dialog = () => screen.queryByRole('dialog', { name: 'Добавить Tovalk VPN' });

async function pressKey(key: string) {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key }));
  });
}

async function openDialog(commands = new FakeCommands()) {
  await renderPage(commands);
  await click(button('У меня уже есть подписка'));
  return commands;
}

describe('first start without a subscription', () => {
  it('shows the empty state with the purchase and account buttons', async () => {
    const commands = await openDialog();
    await pressKey('Escape');
    expect(screen.getByText('Начните с подписки')).toBeTruthy();
    await click(button('Оформить подписку'));
    await click(button('Личный кабинет'));
    expect(commands.argsOf('openSubscriptionPage')).toEqual([['buy'], ['account']]);
    expect(commands.count('refreshSubscription')).toBe(0);
  });

  it('a failed browser opening names the web site the page was served with', async () => {
    // The application serves the page with its configured web domain.
    const served = document.createElement('meta');
    served.name = 'tovalk-web-domain';
    served.content = 'vpn.example.test';
    document.head.append(served);
    onTestFinished(() => served.remove());

    const commands = new FakeCommands().on('openSubscriptionPage', () =>
      Promise.reject('Не удалось запустить xdg-open'),
    );
    await renderPage(commands);
    await click(button('Оформить подписку'));
    expect(screen.getByRole('alert').textContent).toBe('Не удалось открыть браузер. Перейдите на vpn.example.test.');
    commands.on('openSubscriptionPage', async () => null);
    await click(button('Личный кабинет'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('subscription dialog', () => {
  it('focuses the masked link field and sends the trimmed link', async () => {
    const commands = await openDialog();
    expect(dialog()).toBeTruthy();
    expect(document.activeElement).toBe(linkField());
    expect(linkField().type).toBe('password');
    const add = button('Добавить');
    expect(add.hasAttribute('disabled')).toBe(true);
    await type(linkField(), '    ');
    expect(add.hasAttribute('disabled')).toBe(true);

    const answer = commands.hold('importSubscription');
    await type(linkField(), '  https://provider.example/sub/abc  ');
    await click(add);
    expect(commands.argsOf('importSubscription')).toEqual([['https://provider.example/sub/abc']]);
    expect(button('Проверяем…').hasAttribute('disabled')).toBe(true);
    expect(linkField().disabled).toBe(true);
    expect(button('Закрыть').hasAttribute('disabled')).toBe(true);
    await pressKey('Escape');
    expect(dialog()).toBeTruthy();

    answer.resolve(TWO_SERVERS);
    await settle();
    expect(dialog()).toBeNull();
    expect(screen.getByRole('heading', { name: 'Нидерланды' })).toBeTruthy();
    expect(linkField).toThrow();
  });

  it('keeps the dialog open with the message when the import fails', async () => {
    const commands = await openDialog(
      new FakeCommands().on('importSubscription', () => Promise.reject('Ссылка подписки должна начинаться с https://')),
    );
    await type(linkField(), 'http://provider.example/sub');
    await act(async () => {
      linkField().form!.requestSubmit();
    });
    await settle();
    expect(commands.count('importSubscription')).toBe(1);
    expect(dialog()).toBeTruthy();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain(
      'Ссылка подписки должна начинаться с https://',
    );
    expect(linkField().value).toBe('http://provider.example/sub');
    expect(button('Добавить').hasAttribute('disabled')).toBe(false);
  });

  it('closes by Escape, by the close button and by a press on the backdrop', async () => {
    await openDialog();
    await pressKey('Escape');
    expect(dialog()).toBeNull();
    await click(button('У меня уже есть подписка'));
    await click(button('Закрыть'));
    expect(dialog()).toBeNull();
    await click(button('+ Добавить'));
    await click(document.querySelector('.backdrop') as HTMLElement);
    expect(dialog()).toBeNull();
  });
});

describe('subscription section', () => {
  it('offers refresh and replacement once a subscription exists, and locks them while connected', async () => {
    const commands = new FakeCommands()
      .on('getSubscription', async () => TWO_SERVERS)
      .on('vpnStatus', async () => CONNECTED);
    await renderPage(commands);
    await click(button('Подписка'));
    expect(screen.getByRole('heading', { name: 'Ваша подписка' })).toBeTruthy();
    expect(screen.getByText('Подписка добавлена')).toBeTruthy();
    expect(screen.getByText('2 сервера')).toBeTruthy();
    expect(button('Обновить серверы').hasAttribute('disabled')).toBe(true);
    expect(button('Заменить подписку').hasAttribute('disabled')).toBe(true);
  });

  it('adding from the section keeps the section and empties the field for next time', async () => {
    await renderPage();
    await click(button('Подписка'));
    await click(button('Добавить подписку'));
    await type(linkField(), 'https://provider.example/sub');
    await click(button('Добавить'));
    expect(dialog()).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Ваша подписка');
    await click(button('Заменить подписку'));
    expect(linkField().value).toBe('');
  });

  it('refreshes from the section and shows the refresh failure as is', async () => {
    const commands = new FakeCommands().on('getSubscription', async () => TWO_SERVERS);
    await renderPage(commands);
    await click(button('Подписка'));
    const refresh = commands.hold('refreshSubscription');
    await click(button('Обновить серверы'));
    expect(button('Обновление…').hasAttribute('disabled')).toBe(true);
    refresh.reject('Сервер подписки ответил ошибкой 502');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Сервер подписки ответил ошибкой 502');
    expect(commands.count('refreshSubscription')).toBe(2);
  });
});
