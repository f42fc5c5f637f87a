import { describe, expect, it } from 'vitest';
import type { StatusIconView, VpnStatus } from '../ipc';
import { statusIconView, type StatusIconInputs } from './statusIcon';

const OFF: VpnStatus = { connected: false, message: 'Не подключено' };
const ON: VpnStatus = { connected: true, message: 'Подключено' };
const UNSTABLE: VpnStatus = { connected: true, message: 'Связь нестабильна — VPN остаётся включён' };

function inputs(
  patch: Partial<StatusIconInputs> = {},
  connect: Partial<StatusIconInputs['connect']> = {},
): StatusIconInputs {
  const status = patch.status ?? OFF;
  const operation = patch.operation ?? 'idle';
  return {
    statusError: '',
    operation,
    status,
    statusKnown: true,
    serverName: 'Нидерланды',
    ...patch,
    connect: {
      connected: status.connected,
      connecting: operation !== 'idle',
      subscriptionBusy: false,
      installing: false,
      nodeChecksRunning: false,
      updatingServers: false,
      hasServer: true,
      mode: 'system',
      selectionSize: 0,
      ...connect,
    },
  };
}

describe('the status icon view', () => {
  it.each<[string, StatusIconInputs, StatusIconView]>([
    [
      'before the first status',
      inputs({ statusKnown: false }),
      { state: 'unknown', statusLine: 'Проверяем статус… · Нидерланды', action: 'connect', actionLabel: 'Подключить' },
    ],
    [
      'not connected',
      inputs(),
      { state: 'disconnected', statusLine: 'Не подключено · Нидерланды', action: 'connect', actionLabel: 'Подключить' },
    ],
    [
      'connecting',
      inputs({ operation: 'connecting' }),
      { state: 'connecting', statusLine: 'Подключение… · Нидерланды', action: 'none', actionLabel: 'Подождите…' },
    ],
    [
      'connected',
      inputs({ status: ON }),
      { state: 'connected', statusLine: 'Подключено · Нидерланды', action: 'disconnect', actionLabel: 'Отключить' },
    ],
    [
      'degraded',
      inputs({ status: UNSTABLE }),
      {
        state: 'degraded',
        statusLine: 'Связь нестабильна · Нидерланды',
        action: 'disconnect',
        actionLabel: 'Отключить',
      },
    ],
    [
      'a failed status',
      inputs({ statusError: 'Нет связи' }),
      { state: 'unknown', statusLine: 'Статус неизвестен · Нидерланды', action: 'connect', actionLabel: 'Подключить' },
    ],
    // Disabled where the page's button is, with the button's own reason.
    [
      'without a server',
      inputs({ serverName: null }, { hasServer: false }),
      { state: 'disconnected', statusLine: 'Не подключено', action: 'none', actionLabel: 'Сначала добавьте подписку' },
    ],
    [
      'without applications to route',
      inputs({}, { mode: 'selected' }),
      {
        state: 'disconnected',
        statusLine: 'Не подключено · Нидерланды',
        action: 'none',
        actionLabel: 'Выберите приложения',
      },
    ],
    [
      'during a node check',
      inputs({}, { nodeChecksRunning: true }),
      { state: 'disconnected', statusLine: 'Не подключено · Нидерланды', action: 'none', actionLabel: 'Подключить' },
    ],
    [
      'while servers refresh',
      inputs({}, { subscriptionBusy: true, updatingServers: true }),
      {
        state: 'disconnected',
        statusLine: 'Не подключено · Нидерланды',
        action: 'none',
        actionLabel: 'Обновляю серверы…',
      },
    ],
  ])('%s', (_case, given, wanted) => {
    expect(statusIconView(given)).toEqual(wanted);
  });
});
