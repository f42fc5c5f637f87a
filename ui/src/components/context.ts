import { createContext } from 'preact';
import { useContext, useEffect, useReducer } from 'preact/hooks';
import type { PageModel } from '../model/page';
import type { PageState } from '../model/state';

export const PageContext = createContext<PageModel | null>(null);

export function usePage(): PageModel {
  const page = useContext(PageContext);
  if (!page) throw new Error('usePage outside of PageContext');
  return page;
}

/** The current page state; the component redraws on every change. */
export function usePageState(): PageState {
  const page = usePage();
  const [, redraw] = useReducer((n: number, _: void) => n + 1, 0);
  useEffect(() => page.store.subscribe(() => redraw()), [page]);
  return page.store.state;
}
