// Where the keyboard focus goes when the page removes the control that had
// it. A control that goes away by its own action names its successor with
// the attribute `data-focus-next` (a selector): the control that takes its
// place or the next step of the same task, close to where the user acted.
// Without one, the page's own fallback applies.

/** The attribute that names, as a selector, where focus goes once this control is gone. */
export const FOCUS_NEXT = 'data-focus-next';

/** The successor that the removed control named, or `fallback`'s control. */
export function nextFocus(fallback: () => HTMLElement | null): (gone: HTMLElement) => HTMLElement | null {
  return (gone) => {
    const selector = gone.getAttribute(FOCUS_NEXT);
    const named = selector ? document.querySelector<HTMLElement>(selector) : null;
    return named ?? fallback();
  };
}
