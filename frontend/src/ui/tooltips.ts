// The page's tooltips. The browser's own tooltip of a `title` stays on screen
// after a click and over menus and the terminal; this one shows the same
// text after a short rest of the pointer and closes on a click, a key, a
// scroll, leaving the element or the window. While the pointer rests on an
// element its `title` is held aside (so the browser's tooltip never opens)
// and put back when the pointer leaves.

const SHOW_DELAY_MS = 500;
const GAP_PX = 6;
const MARGIN_PX = 8;

export function installTooltips(doc: Document = document): () => void {
  const view = doc.defaultView!;
  let anchor: HTMLElement | null = null;
  let text = '';
  let timer: ReturnType<typeof setTimeout> | undefined;
  let tip: HTMLDivElement | null = null;

  const hide = () => {
    clearTimeout(timer);
    timer = undefined;
    tip?.remove();
    tip = null;
  };

  const release = () => {
    hide();
    if (anchor && text !== '' && !anchor.hasAttribute('title')) anchor.setAttribute('title', text);
    anchor = null;
    text = '';
  };

  const show = () => {
    if (!anchor || !anchor.isConnected) return;
    tip = doc.createElement('div');
    tip.className = 'app-tooltip';
    tip.setAttribute('role', 'tooltip');
    tip.textContent = text;
    doc.body.append(tip);
    const around = anchor.getBoundingClientRect();
    const own = tip.getBoundingClientRect();
    const left = Math.min(Math.max(MARGIN_PX, around.left + around.width / 2 - own.width / 2), view.innerWidth - own.width - MARGIN_PX);
    const below = around.bottom + GAP_PX;
    const top = below + own.height <= view.innerHeight - MARGIN_PX ? below : Math.max(MARGIN_PX, around.top - GAP_PX - own.height);
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
  };

  const onOver = (event: Event) => {
    if (anchor && event.target instanceof Node && anchor.contains(event.target)) return;
    const target = event.target instanceof Element ? event.target.closest<HTMLElement>('[title]') : null;
    release();
    const title = target?.getAttribute('title') ?? '';
    if (!target || title.trim() === '') return;
    anchor = target;
    text = title;
    target.removeAttribute('title');
    timer = setTimeout(show, SHOW_DELAY_MS);
  };

  const onOut = (event: Event) => {
    const next = (event as PointerEvent).relatedTarget;
    if (anchor && !(next instanceof Node && anchor.contains(next))) release();
  };

  // A click or a key closes the tooltip; it opens again only after the pointer leaves and comes back.
  const listeners: [EventTarget, string, EventListener, boolean][] = [
    [doc, 'pointerover', onOver, true],
    [doc, 'pointerout', onOut, true],
    [doc, 'pointerdown', hide, true],
    [doc, 'keydown', hide, true],
    [doc, 'wheel', hide, true],
    [doc, 'scroll', hide, true],
    [view, 'blur', release, false],
  ];
  for (const [target, name, listener, capture] of listeners) target.addEventListener(name, listener, { capture, passive: true });
  return () => {
    for (const [target, name, listener, capture] of listeners) target.removeEventListener(name, listener, { capture });
    release();
  };
}
