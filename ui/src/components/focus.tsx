import { useLayoutEffect, useRef, useState, type HTMLAttributes, type KeyboardEvent, type RefObject } from 'react';

// Where the keyboard's focus goes: into a dialog or menu when it opens and back to what opened it
// when it closes, round and round inside a modal box, and never lost to the page's body when the
// focused control goes away.

const tabbableSelector = [
  'a[href]', 'button:not(:disabled)', 'input:not(:disabled):not([type=hidden])', 'select:not(:disabled)',
  'textarea:not(:disabled)', 'iframe', '[tabindex]', '[contenteditable=true]',
].join(',');

/** The controls Tab reaches inside an element, in order: shown and not taken out of the order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(tabbableSelector)]
    .filter((element) => element.tabIndex >= 0 && element.getClientRects().length > 0);
}

interface OpenModal {
  box: HTMLElement;
  /** Where the focus goes back to, the first of them still on screen. */
  openers: Element[];
  initial: () => HTMLElement | null;
}

// The modal boxes on screen, the topmost last.
const modals: OpenModal[] = [];

const topModal = (): OpenModal | undefined => modals[modals.length - 1];

export const isTopModal = (box: HTMLElement | null) => box !== null && topModal()?.box === box;

function enterModal(modal: OpenModal) {
  (modal.initial() ?? tabbables(modal.box)[0] ?? modal.box).focus();
}

let home: (() => void) | null = null;

/** Sets where focus goes when nothing better is left: the message list's current row. */
export function setFocusHome(place: (() => void) | null) {
  home = place;
}

/** Puts the focus on the window's home (the list's current row), once that is drawn. */
export function focusHome() {
  home?.();
}

/** Puts the focus somewhere sensible: into the topmost modal box, else the window's home. */
export function rescueFocus() {
  const modal = topModal();
  if (modal) enterModal(modal);
  else home?.();
}

const focusLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Watches for the focused control leaving the page (a row archived, the composer closed after
 * sending, a pane redrawn) and puts the focus back somewhere. Returns the function that stops it.
 */
export function watchLostFocus(root: Node = document.body): () => void {
  let focused: Element | null = null;
  const onFocusIn = (event: FocusEvent) => {
    focused = event.target instanceof Element ? event.target : null;
  };
  const observer = new MutationObserver(() => {
    if (focused && !focused.isConnected && focusLost()) {
      focused = null;
      rescueFocus();
    }
  });
  document.addEventListener('focusin', onFocusIn, true);
  observer.observe(root, { childList: true, subtree: true });
  return () => {
    document.removeEventListener('focusin', onFocusIn, true);
    observer.disconnect();
  };
}

function keepTabInside(box: HTMLElement, event: globalThis.KeyboardEvent) {
  if (event.key !== 'Tab' || event.defaultPrevented || !isTopModal(box)) return;
  const stops = tabbables(box);
  const active = document.activeElement;
  if (stops.length === 0) {
    event.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (event.shiftKey && (active === first || active === box || !box.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !box.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * A box that holds the focus while it is shown: a modal dialog (Tab goes round inside it and a box
 * opened over it takes over) or a menu. On opening the focus moves to `initial` (else the box's
 * first control), unless something inside already took it; on closing it goes back to the control
 * that had it before, or, when that is gone, to where the box that control was in came from.
 */
export function useFocusScope(box: RefObject<HTMLElement | null>, { modal = false, initial }: {
  modal?: boolean;
  initial?: () => HTMLElement | null;
} = {}) {
  // Read while drawing, before anything inside (an autofocused field) can take the focus, and while
  // a box that closes at the same moment (Settings giving way to the account form) is still known:
  // then the focus goes back to where that box came from.
  const [openers] = useState(() => {
    const opener = document.activeElement;
    const outer = modals.find((entry) => opener !== null && entry.box.contains(opener));
    return [...(opener ? [opener] : []), ...(outer?.openers ?? [])];
  });
  const latestInitial = useRef(initial);
  useLayoutEffect(() => {
    latestInitial.current = initial;
  });
  // Layout effects: the focus is given back while the box is still on screen, before the browser
  // would drop it to the page's body.
  useLayoutEffect(() => {
    const node = box.current;
    if (!node) return;
    const entry: OpenModal = { box: node, openers, initial: () => latestInitial.current?.() ?? null };
    if (modal) modals.push(entry);
    if (!node.contains(document.activeElement)) enterModal(entry);
    const onKey = (event: globalThis.KeyboardEvent) => keepTabInside(node, event);
    if (modal) node.addEventListener('keydown', onKey);
    return () => {
      node.removeEventListener('keydown', onKey);
      const at = modals.indexOf(entry);
      if (at >= 0) modals.splice(at, 1);
      // Something else took the focus on purpose: a field of the box opened next, say.
      if (!focusLost() && !node.contains(document.activeElement)) return;
      const under = topModal();
      const back = openers.find((element): element is HTMLElement =>
        element instanceof HTMLElement && element.isConnected && !node.contains(element) && element !== document.body
        && (!under || under.box.contains(element)));
      if (back) back.focus();
      else rescueFocus();
    };
  }, []);
}

/**
 * The place among `count` that an arrow, Home or End key leads to from `at` (-1: from none of
 * them), going round at either end; null for any other key.
 */
export function arrowStep(key: string, at: number, count: number, keys: { next: string[]; previous: string[] }): number | null {
  if (count === 0) return null;
  if (keys.next.includes(key)) return (at + 1) % count;
  if (keys.previous.includes(key)) return at < 0 ? count - 1 : (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/**
 * Moves the focus among `items` from the one at `at` for an arrow, Home or End key, and keeps the
 * key from the window's own keys; gives the place moved to, or null for any other key.
 */
export function moveFocusByKey(event: KeyboardEvent, items: HTMLElement[], at: number, keys: { next: string[]; previous: string[] }): number | null {
  const next = arrowStep(event.key, at, items.length, keys);
  if (next === null) return null;
  event.preventDefault();
  event.stopPropagation();
  items[next].focus();
  return next;
}

const horizontal = { next: ['ArrowRight'], previous: ['ArrowLeft'] };

/** The toolbar's own controls: not those of a menu opened from it, nor disabled ones. */
const toolbarItems = (bar: HTMLElement) =>
  [...bar.querySelectorAll<HTMLElement>('button:not(:disabled)')].filter((item) => !item.closest('[role=menu]'));

/**
 * A toolbar that is one stop of the Tab key: the arrow keys move between its buttons, and Tab comes
 * back to the one used last (at first the pressed one, else the first). Fields inside keep their
 * keys and their own Tab stop.
 */
export function Toolbar({ label, className, children, ...rest }: HTMLAttributes<HTMLDivElement> & { label: string }) {
  const bar = useRef<HTMLDivElement>(null);
  const current = useRef<HTMLElement | null>(null);

  const mark = () => {
    const items = bar.current ? toolbarItems(bar.current) : [];
    if (!current.current || !items.includes(current.current)) {
      current.current = items.find((item) => item.getAttribute('aria-pressed') === 'true') ?? items[0] ?? null;
    }
    for (const item of items) item.tabIndex = item === current.current ? 0 : -1;
  };
  // Controls come and go with what the bar shows; the Tab stop is set again after every drawing.
  useLayoutEffect(mark);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = toolbarItems(event.currentTarget);
    const at = items.indexOf(event.target as HTMLElement);
    // The item moved to becomes the Tab stop as it takes the focus (below).
    if (at >= 0) moveFocusByKey(event, items, at, horizontal);
  };

  return (
    <div
      ref={bar}
      role="toolbar"
      aria-label={label}
      className={className}
      onKeyDown={onKeyDown}
      onFocus={(event) => {
        if (toolbarItems(event.currentTarget).includes(event.target as HTMLElement)) {
          current.current = event.target as HTMLElement;
          mark();
        }
      }}
      {...rest}
    >
      {children}
    </div>
  );
}
