// @vitest-environment happy-dom
// What the status pill, the connection card and the notices say while answers
// are on their way, after a dismissal and after the situation has moved on.
import { screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CONNECTED, DISCONNECTED } from '../../test/fakeCommands';
import { button, click, pill, settle, useFakeClock, withServers } from '../../test/renderPage';

useFakeClock();

describe('the pill during an operation', () => {
  it('says "Отключение…" while a disconnect runs and "Подключение…" while a connect runs', async () => {
    const { commands } = await withServers((c) => c.on('vpnStatus', async () => CONNECTED));
    const stop = commands.hold('stopVpn');
    await click(button('Отключить'));
    expect(pill().textContent).toBe('Отключение…');
    stop.resolve(DISCONNECTED);
    await settle();
    expect(pill().textContent).toBe('Не подключено');

    commands.on('vpnStatus', async () => DISCONNECTED);
    const start = commands.hold('startVpn');
    await click(button('Подключить'));
    expect(pill().textContent).toBe('Подключение…');
    start.resolve(CONNECTED);
    await settle();
    expect(pill().textContent).toBe('Подключено');
  });
});
