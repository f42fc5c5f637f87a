import { protocolTone } from '../rules/connection';
import { nodeBadge } from '../rules/badge';
import { readServerName } from '../rules/flags';
import { resultTier } from '../rules/latency';
import type { NodeResult, SubscriptionServer } from '../ipc';
import { FlagTile } from './FlagTile';
import { FOCUS_NEXT } from './focusNext';

export interface RowProps {
  server: SubscriptionServer;
  selected: boolean;
  result: NodeResult | undefined;
  disabled: boolean;
  lockedReason: string | undefined;
  now: number;
  onSelect: () => void;
  /** Starts a new run from a stale badge; null while no run may start. */
  checkAgain: (() => void) | null;
}

export function ServerRow({ server, selected, result, disabled, lockedReason, now, onSelect, checkAgain }: RowProps) {
  const label = readServerName(server.name);
  const badge = nodeBadge(result, now);
  const tier = resultTier(result);
  const tone = protocolTone(server.protocol);
  return (
    // On the item, not the button: a disabled button shows no tooltip in every engine.
    <li title={lockedReason}>
      <button
        type="button"
        class={selected ? 'server-row selected' : 'server-row'}
        aria-pressed={selected}
        disabled={disabled}
        onClick={onSelect}
      >
        <FlagTile code={label.countryCode} />
        <span class="server-text">
          <span class="server-name" title={label.displayName}>
            {label.displayName}
          </span>
          <span class="server-sub">{selected ? 'Выбрано для подключения' : 'Tovalk VPN'}</span>
        </span>
        <span class={`protocol-tag ${tone}`.trim()}>{server.protocol}</span>
        <span
          class={`node-badge ${badge.tone}${tier ? ` tier-${tier.tier}` : ''}${badge.stale ? ' stale' : ''}`}
          title={badge.tooltip}
        >
          <span class="node-badge-label">{badge.label}</span>
          {tier && <span class="visually-hidden">{`, ${tier.word}`}</span>}
        </span>
        <span class="check-mark" aria-hidden="true">
          {selected ? '✓' : ''}
        </span>
      </button>
      {badge.stale && (
        // Its own control beside the row: inside the row's button a click would select the server.
        <button
          type="button"
          class="link-button node-again"
          disabled={!checkAgain}
          // The run it starts is stopped from the node-check tools: the focus goes there.
          {...{ [FOCUS_NEXT]: '.node-tools button' }}
          onClick={() => checkAgain?.()}
        >
          Проверить снова
        </button>
      )}
    </li>
  );
}
