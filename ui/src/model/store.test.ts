import { describe, expect, it } from 'vitest';
import { Store } from './store';

interface Sliced {
  a: { list: number[]; flag: boolean };
  b: { text: string };
}

const initial = (): Sliced => ({ a: { list: [1, 2], flag: false }, b: { text: '' } });

describe('a store of slices', () => {
  it('a patch that brings the same content changes nothing and keeps every object', () => {
    const store = new Store(initial());
    const before = store.state;
    let heard = 0;
    store.subscribe(() => heard++);
    store.update('a', { list: [1, 2], flag: false });
    store.patch({ a: { list: [1, 2] }, b: { text: '' } });
    expect(store.state).toBe(before);
    expect([store.changes, heard]).toEqual([0, 0]);
  });

  it('replaces only the members that changed, and only their slice', () => {
    const store = new Store(initial());
    const { a, b } = store.state;
    store.update('a', (slice) => ({ list: [1, 2], flag: !slice.flag }));
    expect(store.state.a).toEqual({ list: [1, 2], flag: true });
    expect(store.state.a.list).toBe(a.list);
    expect(store.state.b).toBe(b);
    expect(store.changes).toBe(1);
  });

  it('patches several slices as one change', () => {
    const store = new Store(initial());
    const seen: Sliced[] = [];
    store.subscribe(() => seen.push(store.state));
    store.patch((s) => ({ a: { flag: !s.a.flag }, b: { text: 'x' } }));
    expect(seen).toEqual([{ a: { list: [1, 2], flag: true }, b: { text: 'x' } }]);
    expect(store.changes).toBe(1);
  });
});
