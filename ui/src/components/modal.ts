import type { RefObject } from 'preact';
import { useLayoutEffect } from 'preact/hooks';
import { returnFocusTo } from './focusKeeper';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// The element that had focus last. Making the page inert under a dialog takes
// focus away from the control that opened it, so that control is remembered here.
let lastFocused: HTMLElement | null = null;
document.addEventListener('focusin', (event) => {
  if (event.target instanceof HTMLElement) lastFocused = event.target;
});

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/** The control outside `root` that had focus when the dialog opened. */
function openerOf(root: HTMLElement): HTMLElement | null {
  const active = document.activeElement;
  const candidate = active instanceof HTMLElement && active !== document.body ? active : lastFocused;
  return candidate && !root.contains(candidate) ? candidate : null;
}

/**
 * Makes `dialog` behave as a modal: focus moves into it (to `initial`, or its
 * first control), Tab and Shift+Tab stay inside it, and on close focus goes
 * back to whatever had it when the dialog opened, when that still exists.
 * All of it happens in the redraw that shows the dialog, before the browser
 * handles another key: a Tab pressed in between would otherwise land inside
 * the dialog and be taken for its opener.
 */
export function useModal(dialog: RefObject<HTMLElement>, initial?: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    const root = dialog.current;
    if (!root) return;
    const opener = openerOf(root);
    (initial?.current ?? focusables(root)[0])?.focus();

    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab') return;
      const items = focusables(root);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      const active = document.activeElement;
      const inside = active instanceof Node && root.contains(active);
      if (event.shiftKey && (!inside || active === first)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (!inside || active === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (opener?.isConnected) returnFocusTo(opener);
    };
  }, []);
}
