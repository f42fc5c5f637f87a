/**
 * Whether two state values are the same: identical, or plain arrays or
 * objects whose members are the same. Polls bring fresh objects with the same
 * content every time; comparing by content keeps them from redrawing the page.
 */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, i) => sameValue(item, other[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return (
    keys.length === Object.keys(right).length && keys.every((key) => key in right && sameValue(left[key], right[key]))
  );
}

/** A tiny observable state container: one immutable snapshot, replaced by patches. */
export class Store<S extends object> {
  private m_state: S;
  private readonly m_listeners = new Set<() => void>();
  private m_changes = 0;

  constructor(initial: S) {
    this.m_state = initial;
  }

  get state(): S {
    return this.m_state;
  }

  /** How many patches changed something: each one redraws every screen that shows the state. */
  get changes(): number {
    return this.m_changes;
  }

  /** Applies a patch; listeners hear of it only when some value really changed. */
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void {
    const delta = typeof patch === 'function' ? patch(this.m_state) : patch;
    const changed = (Object.keys(delta) as (keyof S)[]).filter((key) => !sameValue(delta[key], this.m_state[key]));
    if (changed.length === 0) return;
    const next = { ...this.m_state };
    for (const key of changed) next[key] = delta[key] as S[keyof S];
    this.m_state = next;
    this.m_changes++;
    for (const listener of [...this.m_listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }
}
