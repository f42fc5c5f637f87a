// @vitest-environment happy-dom
import { act, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CONNECTED, DISCONNECTED, FakeCommands, TWO_SERVERS } from '../../test/fakeCommands';
import { button, click, renderPage, settle, useFakeClock } from '../../test/renderPage';

useFakeClock();

const OFFER = { id: '4f1c2a9e-8b7d-4c3e-9a1b-2c3d4e5f6a7b', host: 'sub.example.com' };
const panel = () => screen.queryByRole('region', { name: /подписку/ });

describe('import offer', () => {
  it('looks on the event, on focus and every second, one look at a time', async () => {
    const commands = new FakeCommands();
    await renderPage(commands);
    const start = commands.count('pendingImport');
    await settle(1000);
    expect(commands.count('pendingImport')).toBe(start + 1);
    await act(async () => commands.emitImportOffered());
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
    });
    await settle();
    expect(commands.count('pendingImport')).toBe(start + 3);

    commands.hold('pendingImport');
    await settle(1000);
    await act(async () => commands.emitImportOffered());
    await settle(3000);
    expect(commands.count('pendingImport')).toBe(start + 4);
  });

  it('while connected warns and keeps accept disabled; after disconnecting the offer can be accepted', async () => {
    const commands = new FakeCommands()
      .on('getSubscription', async () => TWO_SERVERS)
      .on('vpnStatus', async () => CONNECTED)
      .on('pendingImport', async () => OFFER);
    await renderPage(commands);
    expect(screen.getByRole('heading', { name: 'Заменить текущую подписку?' })).toBeTruthy();
    expect(screen.getByText('Сначала отключите VPN. После этого можно подтвердить добавление.')).toBeTruthy();
    const accept = screen.getAllByRole('button', { name: 'Заменить подписку' })[0]!;
    expect(accept.hasAttribute('disabled')).toBe(true);

    await click(button('Отключить'));
    commands.on('vpnStatus', async () => DISCONNECTED);
    expect(screen.queryByText('Сначала отключите VPN. После этого можно подтвердить добавление.')).toBeNull();
    await click(screen.getAllByRole('button', { name: 'Заменить подписку' })[0]!);
    expect(commands.argsOf('acceptImport')).toEqual([[OFFER.id]]);
  });

  it('accepting switches to the connection section and closes the subscription dialog', async () => {
    const commands = new FakeCommands().on('pendingImport', async () => OFFER);
    await renderPage(commands);
    expect(screen.getByRole('heading', { name: 'Добавить подписку в Tovalk VPN?' })).toBeTruthy();
    await click(button('Подписка'));
    // The section's own button comes after the offer panel's.
    await click(screen.getAllByRole('button', { name: 'Добавить подписку' })[1]!);
    expect(screen.getByRole('dialog', { name: 'Добавить Tovalk VPN' })).toBeTruthy();

    const answer = commands.hold('acceptImport');
    // The offer panel's button comes first in the document.
    await click(screen.getAllByRole('button', { name: 'Добавить подписку' })[0]!);
    expect(button('Добавляем…').hasAttribute('disabled')).toBe(true);
    expect(button('Отмена').hasAttribute('disabled')).toBe(true);
    commands.on('pendingImport', async () => OFFER); // a look that still sees the old offer
    answer.resolve(TWO_SERVERS);
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Подключение');
    expect(screen.queryByRole('dialog', { name: 'Добавить Tovalk VPN' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Нидерланды' })).toBeTruthy();
    await settle(2000);
    expect(screen.queryByText('Из браузера получена ссылка.', { exact: false })).toBeNull();
  });

  it('a failed accept keeps the offer with the message', async () => {
    const commands = new FakeCommands()
      .on('pendingImport', async () => OFFER)
      .on('acceptImport', () => Promise.reject('Подписка не содержит поддерживаемых серверов'));
    await renderPage(commands);
    await click(screen.getAllByRole('button', { name: 'Добавить подписку' })[0]!);
    expect(screen.getByRole('alert').textContent).toBe('Подписка не содержит поддерживаемых серверов');
    expect(screen.getByText('Из браузера получена ссылка.', { exact: false })).toBeTruthy();
  });

  it('dismissing forgets the offer; a failed dismissal says so and keeps it', async () => {
    const commands = new FakeCommands()
      .on('pendingImport', async () => OFFER)
      .on('dismissImport', () => Promise.reject('сбой'));
    await renderPage(commands);
    await click(button('Отмена'));
    expect(screen.getByRole('alert').textContent).toBe('Не удалось закрыть предложение. Попробуйте ещё раз.');
    expect(panel()).toBeTruthy();

    commands.on('dismissImport', async () => null).on('pendingImport', async () => null);
    await click(button('Отмена'));
    expect(commands.argsOf('dismissImport')).toEqual([[OFFER.id], [OFFER.id]]);
    expect(screen.queryByText('Из браузера получена ссылка.', { exact: false })).toBeNull();
  });

  it('a new offer clears the error of the previous one', async () => {
    const commands = new FakeCommands()
      .on('pendingImport', async () => OFFER)
      .on('acceptImport', () => Promise.reject('Ссылка устарела'));
    await renderPage(commands);
    await click(screen.getAllByRole('button', { name: 'Добавить подписку' })[0]!);
    expect(screen.getByRole('alert').textContent).toBe('Ссылка устарела');
    await settle(1000);
    expect(screen.getByRole('alert').textContent).toBe('Ссылка устарела');
    commands.on('pendingImport', async () => ({ id: '00000000-0000-4000-8000-000000000001', host: 'sub.example.com' }));
    await settle(1000);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('what an offer brings', () => {
  it("names the provider's host, and a successful accept is confirmed", async () => {
    const commands = new FakeCommands().on('pendingImport', async () => OFFER);
    await renderPage(commands);
    expect(screen.getByText('Источник: sub.example.com')).toBeTruthy();
    await click(button('Добавить подписку'));
    expect(screen.getByText('Подписка добавлена: sub.example.com').getAttribute('role')).toBe('status');
  });
});
