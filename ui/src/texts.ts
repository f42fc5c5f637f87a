// Texts of the diagnostics section, the dark appearance and the fastest-server
// action: every word these screens show, in one place, so that wording is
// reviewed and tested together.

export const DIAGNOSTICS_NAV = 'Диагностика';
export const DIAGNOSTICS_TITLE = 'Диагностика';

export const DIAGNOSTICS_TEXTS = {
  installationHeading: 'Состояние приложения',
  journalHeading: 'Журнал связи',
  journalHint: 'Последние события, новые сверху. Адреса серверов, ключи и ссылки в отчёт не попадают.',
  journalEmpty: 'Журнал пуст. События появятся после первого подключения.',
  loading: 'Загружаем диагностику…',
  copy: 'Скопировать отчёт',
  copied: 'Отчёт скопирован. Его можно вставить в письмо поддержке.',
  copyFailed: 'Не удалось скопировать отчёт.',
  version: 'Версия',
  controller: 'Системный контроллер',
  controllerServing: 'работает для этого приложения',
  controllerIdle: 'не запущен',
  controllerMissing: 'Контроллер в приложении',
  xray: 'Ядро Xray',
  singBox: 'Ядро sing-box',
  present: 'есть',
  absent: 'нет',
  routingMode: 'Маршрутизация',
  lastSessionMode: 'Режим последнего подключения',
  noSession: 'подключений ещё не было',
  connection: 'Подключение',
  connected: 'VPN включён',
  disconnected: 'VPN выключен',
  unknown: 'неизвестно',
  message: 'Сообщение',
  time: 'Время',
  event: 'Событие',
  server: 'Сервер',
  details: 'Подробности',
  reportTitle: 'Отчёт Tovalk VPN',
  reportCreated: 'Создан',
  reportJournal: 'Журнал связи (новые сверху)',
  reportJournalEmpty: 'Журнал пуст.',
  probeAnswered: (answered: number) => `ответили проверочные сайты: ${answered} из 2`,
} as const;

/**
 * The application's own words as the diagnostics section and the report show
 * them: the journal's events, the routing-mode words of the last session and
 * the keys of the journal's details. A word missing here is shown as it is.
 */
export const DIAGNOSTICS_WORDS = {
  events: {
    started: 'VPN включён',
    stopped: 'VPN выключен',
    'startup-probe': 'Проверка после включения',
    'startup-degraded': 'Связь нестабильна после включения',
    probe: 'Проверка связи',
    recovered: 'Связь восстановлена',
    'probe-failed': 'Проверка не прошла',
    'connection-degraded': 'Связь нестабильна',
    'watchdog-error': 'Проверка не выполнена',
  } as Readonly<Record<string, string>>,
  routingModes: {
    system: 'Весь компьютер (Xray)',
    'system-singbox': 'Весь компьютер (sing-box)',
    selected: 'Выбранные через VPN',
    'selected-xhttp': 'Выбранные через VPN, через локальный мост',
    bypass: 'Выбранные напрямую',
    'bypass-xhttp': 'Выбранные напрямую, через локальный мост',
  } as Readonly<Record<string, string>>,
  detailKeys: {
    attempt: 'попытка',
    consecutive_failures: 'неудачных проверок подряд',
  } as Readonly<Record<string, string>>,
} as const;

/** The health journal's events in the user's words; an unknown event keeps its own name. */
export const JOURNAL_EVENTS = DIAGNOSTICS_WORDS.events;

export const FASTEST_TEXTS = {
  action: 'Выбрать самый быстрый',
  connected: 'Чтобы сменить сервер, сначала отключите VPN.',
  running: 'Дождитесь окончания проверки.',
  notChecked: 'Сначала проверьте серверы кнопкой «Проверить все».',
  noneReachable: 'Ни один сервер не ответил при проверке.',
  alreadySelected: 'Самый быстрый сервер уже выбран.',
  busy: 'Подождите окончания текущего действия.',
  choice: (name: string, latencyMs: number) => `Самый быстрый: ${name}, ${latencyMs} мс`,
} as const;
