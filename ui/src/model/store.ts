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

/** Some members of some slices of `S`; the members it does not name stay as they are. */
export type SlicePatch<S> = { [K in keyof S]?: Partial<S[K]> };

/** The members of `patch` whose content differs from `current`'s. */
function changedMembers<T extends object>(current: T, patch: Partial<T>): Partial<T> {
  const changed: Partial<T> = {};
  for (const key of Object.keys(patch) as (keyof T)[]) {
    if (!sameValue(patch[key], current[key])) changed[key] = patch[key];
  }
  return changed;
}

/**
 * A tiny observable state container: one immutable snapshot, replaced by
 * patches. A state made of slices (one object per feature) is patched a few
 * members of a slice at a time with `update` or `patch`; a member whose
 * content stays the same keeps its old object, so whoever compares it by
 * identity sees no change.
 */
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

  /** Replaces whole members; listeners hear of it only when some value really changed. */
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void {
    this.commit(changedMembers(this.m_state, typeof patch === 'function' ? patch(this.m_state) : patch));
  }

  /** Patches members of several slices as one change, so that no listener sees one without the other. */
  patch(patch: SlicePatch<S> | ((state: S) => SlicePatch<S>)): void {
    const delta = typeof patch === 'function' ? patch(this.m_state) : patch;
    const next: Partial<S> = {};
    for (const key of Object.keys(delta) as (keyof S)[]) {
      const slice = this.m_state[key] as S[keyof S] & object;
      const changed = changedMembers(slice, delta[key] as Partial<typeof slice>);
      if (Object.keys(changed).length > 0) next[key] = { ...slice, ...changed };
    }
    this.commit(next);
  }

  /** Patches members of one slice. */
  update<K extends keyof S>(key: K, patch: NoInfer<Partial<S[K]> | ((slice: S[K], state: S) => Partial<S[K]>)>): void {
    this.patch((state) => {
      const delta: SlicePatch<S> = {};
      delta[key] = typeof patch === 'function' ? patch(state[key], state) : patch;
      return delta;
    });
  }

  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }

  private commit(delta: Partial<S>): void {
    if (Object.keys(delta).length === 0) return;
    this.m_state = { ...this.m_state, ...delta };
    this.m_changes++;
    for (const listener of [...this.m_listeners]) listener();
  }
}
