import { useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Up to this many cards the grid draws them all: cheap, and nothing to keep in step. */
export const WHOLE_GRID_UP_TO = 300;
/** Rows drawn above and below the visible ones, so a scroll shows no gap before the next frame. */
const SPARE_ROWS = 4;

/** The cards drawn, as indices [from, to), and the empty rows' height above and below them. */
export interface DrawnCards {
  from: number;
  to: number;
  above: number;
  below: number;
}

export interface GridGeometry {
  /** A card's height plus the gap under it; 0 while no card was measured. */
  rowHeight: number;
  /** The grid's own padding above its first row. */
  padTop: number;
  scrollTop: number;
  viewHeight: number;
}

/**
 * Which cards a scroll position shows. A library of 100,000 clips drawn whole
 * kept the window blank for over a minute; only the visible rows are drawn,
 * and a spacer of the same height stands for the rows above and below.
 */
export function drawnCards(count: number, columns: number, g: GridGeometry, cursor = -1): DrawnCards {
  const cols = Math.max(1, columns);
  if (count <= WHOLE_GRID_UP_TO) return { from: 0, to: count, above: 0, below: 0 };
  const rows = Math.ceil(count / cols);
  if (g.rowHeight <= 0 || g.viewHeight <= 0) {
    // Not measured yet: one row to measure a card by, the cursor's. Screenfuls
    // drawn blind (some 300 cards) held up a large library's first showing,
    // only to be replaced once a card was measured.
    const start = Math.min(rows - 1, Math.max(0, Math.floor(cursor / cols)));
    return { from: start * cols, to: Math.min(count, (start + 1) * cols), above: 0, below: 0 };
  }
  const top = Math.max(0, g.scrollTop - g.padTop);
  const first = Math.max(0, Math.min(rows - 1, Math.floor(top / g.rowHeight) - SPARE_ROWS));
  const last = Math.min(rows, Math.ceil((top + g.viewHeight) / g.rowHeight) + SPARE_ROWS);
  return {
    from: first * cols,
    to: Math.min(count, last * cols),
    above: first * g.rowHeight,
    below: (rows - last) * g.rowHeight,
  };
}

function sameCards(a: DrawnCards, b: DrawnCards) {
  return a.from === b.from && a.to === b.to && a.above === b.above && a.below === b.below;
}

function measure(el: HTMLElement, rowHeight: number): GridGeometry {
  const style = getComputedStyle(el);
  const card = el.querySelector<HTMLElement>('.kart');
  const height = card ? card.getBoundingClientRect().height : 0;
  const gap = parseFloat(style.rowGap) || 0;
  return {
    rowHeight: height > 0 ? height + gap : rowHeight,
    padTop: parseFloat(style.paddingTop) || 0,
    scrollTop: el.scrollTop,
    viewHeight: el.clientHeight,
  };
}

/**
 * Keeps the drawn cards in step with the grid's scroll position, size and
 * cursor. A cursor moved by keys beyond the drawn rows scrolls its row into
 * view first, and keeps the keyboard focus on the grid when the focused card
 * left the drawn ones.
 */
export function useGridWindow(el: RefObject<HTMLElement | null>, count: number, columns: number, cursor: number) {
  const geometry = useRef<GridGeometry>({ rowHeight: 0, padTop: 0, scrollTop: 0, viewHeight: 0 });
  const [drawn, setDrawn] = useState<DrawnCards>(() => drawnCards(count, columns, geometry.current, cursor));
  const live = useRef({ count, columns, cursor });
  live.current = { count, columns, cursor };
  const focusToCursor = useRef(false);

  const update = useRef(() => {});
  update.current = () => {
    const node = el.current;
    if (!node) return;
    geometry.current = measure(node, geometry.current.rowHeight);
    const next = drawnCards(live.current.count, live.current.columns, geometry.current, live.current.cursor);
    setDrawn((d) => (sameCards(d, next) ? d : next));
  };

  // Each spacer stands for its rows less the one grid gap beside it. Sized
  // before anything measures: a spacer drawn at 0 px would pull the scroll position back.
  const above = useRef<HTMLDivElement>(null);
  const below = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const gap = el.current ? parseFloat(getComputedStyle(el.current).rowGap) || 0 : 0;
    above.current?.style.setProperty('--bos', `${Math.max(0, drawn.above - gap)}px`);
    below.current?.style.setProperty('--bos', `${Math.max(0, drawn.below - gap)}px`);
  }, [el, drawn]);

  // Measured after every drawing: card sizes follow the columns, the card size and the window.
  useLayoutEffect(() => {
    update.current();
    const node = el.current;
    if (node && focusToCursor.current) {
      focusToCursor.current = false;
      const active = document.activeElement;
      if (!active || active === document.body)
        node.querySelector<HTMLElement>('.kart[aria-current="true"]')?.focus({ preventScroll: true });
    }
  });

  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    let frame = 0;
    const later = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        update.current();
      });
    };
    node.addEventListener('scroll', later, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
    observer?.observe(node);
    return () => {
      node.removeEventListener('scroll', later);
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [el]);

  // The cursor's card must be drawn before it can take the focus.
  useLayoutEffect(() => {
    const node = el.current;
    const g = geometry.current;
    if (!node || count <= WHOLE_GRID_UP_TO || g.rowHeight <= 0 || cursor < 0) return;
    if (cursor >= drawn.from && cursor < drawn.to) return;
    if (!node.contains(document.activeElement)) return;
    const rowTop = g.padTop + Math.floor(cursor / Math.max(1, columns)) * g.rowHeight;
    node.scrollTop = rowTop < node.scrollTop ? rowTop - g.padTop : rowTop + g.rowHeight - node.clientHeight;
    focusToCursor.current = true;
    update.current();
  }, [cursor, el, count, columns, drawn]);

  return { drawn, above, below };
}
