// Keeps keyboard focus from falling to the document when the page itself takes
// the focused control away. A control that an action disables (a server row
// while its selection runs) gets focus back once it is usable again; one that
// an action removes (the import offer's buttons, the opener of a dialog that
// the import replaced) hands it to the control that matters next. Focus that
// the user moved away by clicking elsewhere is left where they put it.
import { useEffect } from 'preact/hooks';

let lastFocused: HTMLElement | null = null;
// A control that lost focus by being disabled or made inert, waiting to be usable.
let waiting: HTMLElement | null = null;

document.addEventListener('focusin', (event) => {
  if (event.target instanceof HTMLElement) {
    lastFocused = event.target;
    waiting = null;
  }
});

function unusable(element: Element): boolean {
  return (element as HTMLButtonElement).disabled === true || element.closest('[inert]') !== null;
}

/**
 * Looks after the focus once the page has redrawn; `next` names the control
 * that matters next after `gone`, the focused control the redraw removed.
 */
export function keepFocus(next: (gone: HTMLElement) => HTMLElement | null): void {
  const active = document.activeElement;
  const lost = !active || active === document.body || unusable(active);
  if (!lost) {
    waiting = null;
    return;
  }
  const last = waiting ?? lastFocused;
  if (!last) return;
  if (!last.isConnected) {
    waiting = null;
    const target = next(last);
    if (target && !unusable(target)) target.focus();
    return;
  }
  if (unusable(last)) {
    waiting = last;
  } else if (waiting === last) {
    waiting = null;
    last.focus();
  }
}

/**
 * Hands focus back to `opener` when a dialog closes. The page under the dialog
 * is still inert while the dialog unmounts, so the opener is kept as the
 * control that waits to be usable: whichever runs first once the redraw is
 * over, this or the keeper, gives it the focus, and the keeper never sends it
 * elsewhere meanwhile.
 */
export function returnFocusTo(opener: HTMLElement): void {
  waiting = opener;
  queueMicrotask(() => {
    if (waiting !== opener || !opener.isConnected || unusable(opener)) return;
    waiting = null;
    opener.focus();
  });
}

/**
 * Runs the keeper after every redraw of the component that calls it, once the
 * redraw's other effects had their say: a dialog or pop-over that gives focus
 * back to its opener does so first.
 */
export function useFocusKeeper(next: (gone: HTMLElement) => HTMLElement | null): void {
  useEffect(() => queueMicrotask(() => keepFocus(next)));
}
