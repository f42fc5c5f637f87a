import { describe, expect, it } from 'vitest';
import type { SubscriptionServer } from '../ipc';
import {
  type ConnectInputs,
  connectBlocked,
  connectLabel,
  isDegraded,
  protocolTone,
  statusPill,
  visibleServers,
} from './connection';

const on = (message = 'Подключено') => ({ connected: true, message });
const off = { connected: false, message: 'Не подключено' };

describe('statusPill', () => {
  it.each([
    [
      'status error wins',
      { statusError: 'сбой', operation: 'connecting' as const, statusKnown: true, status: on() },
      'Статус неизвестен',
      'connected',
    ],
    [
      'connecting',
      { statusError: '', operation: 'connecting' as const, statusKnown: true, status: off },
      'Подключение…',
      '',
    ],
    [
      'disconnecting',
      { statusError: '', operation: 'disconnecting' as const, statusKnown: true, status: on() },
      'Отключение…',
      'connected',
    ],
    [
      'no answer yet',
      { statusError: '', operation: 'idle' as const, statusKnown: false, status: off },
      'Проверяем статус…',
      '',
    ],
    [
      'unstable',
      { statusError: '', operation: 'idle' as const, statusKnown: true, status: on('Связь нестабильна') },
      'Связь нестабильна',
      'degraded',
    ],
    [
      'checking',
      {
        statusError: '',
        operation: 'idle' as const,
        statusKnown: true,
        status: on('Проверка соединения…'),
      },
      'Связь нестабильна',
      'degraded',
    ],
    [
      'connected',
      { statusError: '', operation: 'idle' as const, statusKnown: true, status: on() },
      'Подключено',
      'connected',
    ],
    ['off', { statusError: '', operation: 'idle' as const, statusKnown: true, status: off }, 'Не подключено', ''],
    [
      'off with a worrying message',
      {
        statusError: '',
        operation: 'idle' as const,
        statusKnown: true,
        status: { connected: false, message: 'Проверка' },
      },
      'Не подключено',
      '',
    ],
  ])('%s', (_case, input, text, tone) => {
    expect(statusPill(input)).toEqual({ text, tone });
  });

  it('degraded needs a connection', () => {
    expect(isDegraded({ connected: false, message: 'Связь нестабильна' })).toBe(false);
  });
});

const idle: ConnectInputs = {
  connected: false,
  connecting: false,
  subscriptionBusy: false,
  updatingServers: false,
  installing: false,
  nodeChecksRunning: false,
  hasServer: true,
  mode: 'system',
  selectionSize: 1,
};

describe('connect button', () => {
  it.each([
    ['ready', {}, 'Подключить', false],
    ['refreshing servers', { subscriptionBusy: true, updatingServers: true }, 'Обновляю серверы…', true],
    ['storing a selection', { subscriptionBusy: true }, 'Подключить', true],
    ['connecting', { connecting: true }, 'Подождите…', true],
    ['connected', { connected: true }, 'Отключить', false],
    ['connected with an empty selection', { connected: true, mode: 'selected', selectionSize: 0 }, 'Отключить', false],
    ['no server', { hasServer: false }, 'Сначала добавьте подписку', true],
    ['selected mode without apps', { mode: 'selected', selectionSize: 0 }, 'Выберите приложения', true],
    ['bypass mode without apps', { mode: 'bypass', selectionSize: 0 }, 'Выберите приложения', true],
    ['system mode without apps', { mode: 'system', selectionSize: 0 }, 'Подключить', false],
    ['node checks running', { nodeChecksRunning: true }, 'Подключить', true],
    ['installing', { installing: true }, 'Подключить', true],
  ] as const)('%s', (_case, patch, label, blocked) => {
    const inputs = { ...idle, ...patch };
    expect(connectLabel(inputs)).toBe(label);
    expect(connectBlocked(inputs)).toBe(blocked);
  });
});

describe('visibleServers', () => {
  const servers: SubscriptionServer[] = [
    { id: '1', name: '🇳🇱 Амстердам', protocol: 'VLESS Reality' },
    { id: '2', name: '🇩🇪 Франкфурт', protocol: 'VLESS XHTTP' },
    { id: '3', name: 'Франкфурт Turbo', protocol: 'Hysteria2' },
    { id: '4', name: 'YouTube', protocol: 'VLESS Reality XHTTP' },
  ];
  const ids = (list: SubscriptionServer[]) => list.map((s) => s.id);

  it.each([
    ['everything', '', 'Все', ['1', '2', '3', '4']],
    ['search ignores case', 'франкФУРТ', 'Все', ['2', '3']],
    ['search matches flag characters', '🇳🇱', 'Все', ['1']],
    ['search is not trimmed', ' turbo', 'Все', ['3']],
    ['XHTTP tab matches every protocol with XHTTP', '', 'XHTTP', ['2', '4']],
    ['Reality tab', '', 'Reality', ['1', '4']],
    ['Hysteria2 tab', '', 'Hysteria2', ['3']],
    ['search and tab together', 'франк', 'XHTTP', ['2']],
    ['nothing left', 'токио', 'Все', []],
  ] as const)('%s', (_case, search, filter, expected) => {
    expect(ids(visibleServers(servers, search, filter))).toEqual(expected);
  });
});

describe('protocolTone', () => {
  it.each([
    ['Hysteria2', 'hy2'],
    ['VLESS XHTTP', 'xhttp'],
    ['VLESS Reality', ''],
  ])('%s', (protocol, tone) => {
    expect(protocolTone(protocol)).toBe(tone);
  });
});
