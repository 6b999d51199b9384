import { useEffect, useLayoutEffect, useRef, useState } from 'react';

/** Tooltip attributes for an element; `aria-description` carries the text unless it is only visual. */
export function ipucu(text: string | undefined, options: { tus?: string; kesik?: boolean; yalnizGorsel?: boolean } = {}) {
  if (!text) return {};
  return {
    'data-ipucu': text,
    ...(options.tus ? { 'data-ipucu-tus': options.tus } : {}),
    ...(options.kesik ? { 'data-ipucu-kesik': '' } : {}),
    ...(options.yalnizGorsel ? {} : { 'aria-description': text }),
  };
}

const SHOW_DELAY = 600;
const WARM_WINDOW = 450;
const DISABLED_REFRESH = 250;
const MARGIN = 8;
const GAP = 6;
const INTERACTIVE =
  'button, a, input, select, textarea, summary, [role="button"], [role="checkbox"], [role="menuitem"], [role="tab"], [role="switch"]';
const DISABLED_TIPS = '[data-ipucu]:disabled, [data-ipucu][aria-disabled="true"]';

function isCutOff(el: Element): boolean {
  const check = (e: Element) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;
  if (check(el)) return true;
  const all = el.querySelectorAll('*');
  for (let i = 0; i < all.length && i < 24; i++) if (check(all[i])) return true;
  return false;
}

function inside(rect: DOMRect, x: number, y: number) {
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}

interface Shown {
  text: string;
  tus?: string;
  x: number;
  y: number;
  side: 'alt' | 'ust';
  placed: boolean;
}

/** The page's one tooltip: follows `data-ipucu` attributes, including on disabled controls. */
export function TooltipLayer() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [pending, setPending] = useState<{ el: HTMLElement } | null>(null);
  const tipRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let target: HTMLElement | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    let lastX = -1;
    let lastY = -1;
    let showing = false;
    let hiddenAt = -Infinity;
    let suppressed: HTMLElement | null = null;
    let disabled: { el: HTMLElement; rect: DOMRect }[] = [];
    let disabledAt = -Infinity;

    const disabledUnder = (x: number, y: number): HTMLElement | null => {
      const now = performance.now();
      if (now - disabledAt > DISABLED_REFRESH) {
        disabledAt = now;
        disabled = [...document.querySelectorAll<HTMLElement>(DISABLED_TIPS)]
          .map((el) => ({ el, rect: el.getBoundingClientRect() }))
          .filter(({ rect }) => rect.width > 0 && rect.height > 0);
      }
      // the list is a moment old: a control enabled since then must take its press
      return disabled.find(({ el, rect }) => inside(rect, x, y) && el.isConnected && el.matches(DISABLED_TIPS))?.el ?? null;
    };

    const resolve = (x: number, y: number, under: Element | null): HTMLElement | null => {
      const off = disabledUnder(x, y);
      if (off) return off;
      let el = under?.closest<HTMLElement>('[data-ipucu]') ?? null;
      while (el && el.hasAttribute('data-ipucu-kesik') && !isCutOff(el)) {
        el = el.parentElement?.closest<HTMLElement>('[data-ipucu]') ?? null;
      }
      if (!el || !under) return el;
      const interactive = under.closest(INTERACTIVE);
      if (interactive && interactive !== el && el.contains(interactive)) return null;
      return el;
    };

    const hide = (resetTarget: boolean) => {
      clearTimeout(timer);
      if (showing) hiddenAt = performance.now();
      showing = false;
      setShown(null);
      setPending(null);
      if (resetTarget) target = null;
    };

    const show = (el: HTMLElement) => {
      showing = true;
      setPending({ el });
    };

    const onMove = (event: PointerEvent) => {
      const { clientX: x, clientY: y } = event;
      if (x === lastX && y === lastY) return;
      lastX = x;
      lastY = y;
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const next = resolve(lastX, lastY, document.elementFromPoint(lastX, lastY));
        if (suppressed && next !== suppressed) suppressed = null;
        if (next === target) return;
        target = next;
        clearTimeout(timer);
        if (!next || next === suppressed) {
          hide(false);
          target = next;
          return;
        }
        const warm = showing || performance.now() - hiddenAt < WARM_WINDOW;
        if (warm) show(next);
        else timer = setTimeout(() => show(next), SHOW_DELAY);
      });
    };

    const onPress = (event: Event) => {
      const { clientX: x, clientY: y } = event as MouseEvent;
      const off = disabledUnder(x, y);
      if (event.type === 'pointerdown') {
        hide(false);
        suppressed = off ?? target;
      }
      if (off) {
        // a disabled control must stay inert even where the browser would pass the press on
        event.preventDefault();
        event.stopPropagation();
      }
    };

    const onKey = () => hide(false);
    const reset = () => hide(true);
    const listeners: [EventTarget, string, EventListener, AddEventListenerOptions | boolean][] = [
      [window, 'pointermove', onMove as EventListener, { passive: true }],
      ...['pointerdown', 'mousedown', 'click', 'contextmenu'].map((type): [EventTarget, string, EventListener, boolean] => [
        window,
        type,
        onPress,
        true,
      ]),
      [window, 'keydown', onKey, true],
      [window, 'scroll', reset, true],
      [window, 'blur', reset, false],
      [window, 'resize', reset, false],
      [document.documentElement, 'pointerleave', reset, false],
    ];
    for (const [target, type, listener, options] of listeners) target.addEventListener(type, listener, options);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      for (const [target, type, listener, options] of listeners) target.removeEventListener(type, listener, options);
    };
  }, []);

  // Placement needs the tooltip's own size, so it is measured once it is drawn.
  useEffect(() => {
    if (!pending) return;
    const el = pending.el;
    setShown({
      text: el.getAttribute('data-ipucu') ?? '',
      tus: el.getAttribute('data-ipucu-tus') ?? undefined,
      x: 0,
      y: 0,
      side: 'alt',
      placed: false,
    });
  }, [pending]);

  useLayoutEffect(() => {
    const tip = tipRef.current;
    const el = pending?.el;
    if (!tip || !shown || !el) return;
    if (!shown.placed) {
      if (!el.isConnected) return;
      const r = el.getBoundingClientRect();
      const w = tip.offsetWidth;
      const h = tip.offsetHeight;
      const x = Math.min(Math.max(MARGIN, r.left + r.width / 2 - w / 2), window.innerWidth - MARGIN - w);
      const below = window.innerHeight - r.bottom;
      const side = below < h + GAP && r.top > below ? 'ust' : 'alt';
      setShown({ ...shown, x, y: side === 'alt' ? r.bottom + GAP : r.top - GAP - h, side, placed: true });
      return;
    }
    // positions go through the style object: the policy forbids style attributes, not script-set styles
    tip.style.left = `${shown.x}px`;
    tip.style.top = `${shown.y}px`;
  }, [shown, pending]);

  if (!shown) return null;
  return (
    <div ref={tipRef} className={`ipucu ipucu-${shown.side}${shown.placed ? ' ipucu-yerlesti' : ''}`} aria-hidden="true" role="tooltip">
      <span>{shown.text}</span>
      {shown.tus && <kbd className="ipucu-tus">{shown.tus}</kbd>}
    </div>
  );
}
