import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex="0"]';

/** The controls Tab can reach: enabled, and not inside a hidden or inert part of the container. */
export function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => element.closest('[hidden], [inert]') === null);
}

export interface FocusTrapOptions {
  active: boolean;
  /** Escape is always consumed while the trap is active; this decides what it does. */
  onEscape?: () => void;
  /** Where focus goes when the trap ends; by default the element that had it before. */
  returnFocus?: RefObject<HTMLElement | null>;
}

/**
 * Keeps keyboard focus inside a modal element while active: focuses its first
 * control, wraps Tab and Shift+Tab at its ends (also from outside it), and
 * gives focus back when it ends.
 */
export function useFocusTrap(container: RefObject<HTMLElement | null>, options: FocusTrapOptions): void {
  const onEscape = useRef(options.onEscape);
  onEscape.current = options.onEscape;
  const returnFocus = options.returnFocus;

  useEffect(() => {
    if (!options.active) return;
    const element = container.current;
    if (!element) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (focusableIn(element)[0] ?? element).focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        onEscape.current?.();
        return;
      }
      if (event.key !== 'Tab') return;
      const controls = focusableIn(element);
      if (controls.length === 0) {
        event.preventDefault();
        element.focus();
        return;
      }
      const first = controls[0];
      const last = controls[controls.length - 1];
      const focused = document.activeElement;
      const outside = !(focused instanceof Node) || !element.contains(focused);
      if (event.shiftKey && (focused === first || outside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (focused === last || outside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      const target = returnFocus?.current ?? previous;
      if (target?.isConnected) target.focus();
    };
  }, [options.active, container, returnFocus]);
}
