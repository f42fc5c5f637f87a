/** A country's flag, or a neutral diamond when the name carries none. */
export function FlagTile({ code }: { code: string | null }) {
  if (!code) {
    return (
      <span class="flag-tile" aria-hidden="true">
        ◇
      </span>
    );
  }
  return <span class={`flag-tile fi fis fi-${code}`} data-country={code} aria-hidden="true" />;
}
