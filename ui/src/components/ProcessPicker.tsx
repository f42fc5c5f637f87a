import { useRef } from 'preact/hooks';
import { connectionBusy } from '../model/derived';
import type { RunningApp } from '../ipc';
import { appSubline, matchesAppSearch, rowIcon, targetFolder } from '../rules/routing';
import { processCountText } from '../rules/words';
import telegram from '../assets/telegram.png';
import discord from '../assets/discord.png';
import { BrowserMark } from './BrowserMark';
import { usePage, usePageState } from './context';
import { ErrorNotice } from './ErrorNotice';
import { useModal } from './modal';

export function ProcessPicker() {
  const page = usePage();
  const state = usePageState();
  const search = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModal(dialog, search);
  const { routing } = state;
  const locked = state.connection.status.connected || connectionBusy(state);
  const apps = routing.runningApps.filter((app) => matchesAppSearch(app, routing.appSearch));
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && page.routing.closePicker()}>
      <div ref={dialog} class="dialog process-picker" role="dialog" aria-modal="true" aria-labelledby="picker-title">
        <div class="dialog-head">
          <div>
            <div class="eyebrow">{routing.mode === 'bypass' ? 'ПРЯМОЕ ПОДКЛЮЧЕНИЕ' : 'ПОДКЛЮЧЕНИЕ ЧЕРЕЗ VPN'}</div>
            <h2 id="picker-title">Приложения и процессы</h2>
          </div>
          <button type="button" class="close" aria-label="Закрыть" onClick={() => page.routing.closePicker()}>
            ×
          </button>
        </div>
        <p class="muted">
          Запустите нужную программу и обновите список. Вспомогательные процессы приложения включаются вместе с ним.
        </p>
        <div class="picker-search">
          <input
            ref={search}
            type="search"
            class="search"
            aria-label="Поиск приложений"
            placeholder="Найти приложение или процесс"
            value={routing.appSearch}
            onInput={(e) => page.routing.setSearch(e.currentTarget.value)}
          />
          <button
            type="button"
            class="secondary icon-button"
            aria-label="Обновить список"
            onClick={() => void page.routing.loadApps()}
          >
            ↻
          </button>
        </div>
        <div class="app-list">
          {routing.task === 'listingApps' ? (
            <p class="muted">Загружаем приложения…</p>
          ) : apps.length === 0 ? (
            <p class="muted">Подходящих запущенных приложений нет.</p>
          ) : (
            <ul>
              {apps.map((app) => (
                <AppRow
                  key={app.path}
                  app={app}
                  subline={appSubline(app, routing.runningApps, processCountText(app.processCount))}
                  on={routing.selection.includes(app.path)}
                  disabled={locked}
                  onToggle={() => page.routing.toggle(app.path)}
                />
              ))}
            </ul>
          )}
        </div>
        <ErrorNotice text={routing.appsError} onDismiss={() => page.dismiss('appsError')} />
        <div class="dialog-foot">
          <span>{`Выбрано: ${routing.selection.length}`}</span>
          <button type="button" class="primary" onClick={() => page.routing.closePicker()}>
            Готово
          </button>
        </div>
      </div>
    </div>
  );
}

function AppIcon({ app }: { app: RunningApp }) {
  const icon = rowIcon(app);
  switch (icon.kind) {
    case 'browser':
      return <BrowserMark />;
    case 'telegram':
      return <img class="app-icon" src={telegram} alt="" width={32} height={32} />;
    case 'discord':
      return <img class="app-icon" src={discord} alt="" width={32} height={32} />;
    case 'letters':
      return (
        <span class="app-icon letters" aria-hidden="true">
          {icon.text}
        </span>
      );
  }
}

interface AppRowProps {
  app: RunningApp;
  subline: string;
  on: boolean;
  /** While connected the selection cannot change: the switch shows and says so. */
  disabled: boolean;
  onToggle: () => void;
}

function AppRow({ app, subline, on, disabled, onToggle }: AppRowProps) {
  return (
    // The folder as the tooltip of every row: where the program lives.
    <li title={targetFolder(app.path) ?? undefined}>
      <button type="button" class="app-row" role="switch" aria-checked={on} disabled={disabled} onClick={onToggle}>
        <AppIcon app={app} />
        <span class="app-text">
          <span class="app-name">{app.name}</span>
          <span class="app-sub">{subline}</span>
        </span>
        <span class={on ? 'switch on' : 'switch'} aria-hidden="true" />
      </button>
    </li>
  );
}
