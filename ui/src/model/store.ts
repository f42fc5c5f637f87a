/** A tiny observable state container: one immutable snapshot, replaced by patches. */
export class Store<S extends object> {
  private m_state: S;
  private readonly m_listeners = new Set<() => void>();

  constructor(initial: S) {
    this.m_state = initial;
  }

  get state(): S {
    return this.m_state;
  }

  set(patch: Partial<S> | ((state: S) => Partial<S>)): void {
    const delta = typeof patch === 'function' ? patch(this.m_state) : patch;
    this.m_state = { ...this.m_state, ...delta };
    for (const listener of [...this.m_listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }
}
