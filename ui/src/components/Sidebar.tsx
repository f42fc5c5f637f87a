import { servedVersion } from '../config';
import type { Section } from '../model/state';
import brand from '../assets/brand.jpg';
import { usePage, usePageState } from './context';
import { UpdatesPanel } from './UpdatesPanel';
import { DIAGNOSTICS_NAV } from '../texts';

const NAV: readonly { section: Section; icon: string; label: string }[] = [
  { section: 'connection', icon: '◉', label: 'Подключение' },
  { section: 'routing', icon: '⇄', label: 'Маршрутизация' },
  { section: 'subscription', icon: '▤', label: 'Подписка' },
  { section: 'diagnostics', icon: '≣', label: DIAGNOSTICS_NAV },
];

export function Sidebar({ inert }: { inert: boolean }) {
  const page = usePage();
  const { section } = usePageState().page;
  return (
    <aside class="sidebar" inert={inert}>
      <div class="brand">
        <img class="brand-image" src={brand} alt="" width={48} height={48} />
        <div>
          <div class="brand-name">
            Tovalk <span class="accent">VPN</span>
          </div>
          <div class="brand-line">Ваш интернет. Ваши правила.</div>
        </div>
      </div>
      <nav class="nav" aria-label="Разделы">
        <div class="nav-caption">Разделы</div>
        {NAV.map((item) => (
          <button
            key={item.section}
            type="button"
            class={item.section === section ? 'nav-item active' : 'nav-item'}
            aria-current={item.section === section ? 'page' : undefined}
            onClick={() => page.showSection(item.section)}
          >
            <span class="nav-icon" aria-hidden="true">
              {item.icon}
            </span>
            {item.label}
          </button>
        ))}
      </nav>
      <div class="sidebar-bottom">
        <UpdatesPanel />
        <div class="build">
          <div class="build-kind">DESKTOP</div>
          <div>Tovalk VPN {servedVersion()}</div>
          <div class="muted">macOS · локальный кандидат</div>
        </div>
      </div>
    </aside>
  );
}
