import { useEffect, useMemo, useRef, type RefObject } from 'react';
import type { ClipRow } from '../app/library';
import { useServices } from '../bridge/services';
import { priorityIds, prioritySender } from './cardMedia';
import { HoverFrames, notBuilt } from './hoverFrames';
import { testSheetFormat } from './sheetFormat';
import { FilmstripRequester } from './filmstripOnDemand';

/** Cards ask for missing filmstrips only once the list has stood still this long. */
const SCROLL_QUIET_MS = 200;

/** One hover controller for the cards of a view. */
export function useHoverFrames(): HoverFrames {
  const services = useServices();
  const hover = useMemo(() => new HoverFrames((c, a) => services.invoke(c, a)), [services]);
  useEffect(() => () => hover.leave(), [hover]);
  return hover;
}

/** The frame-sheet format test, once per mount of the main view. */
export function useSheetFormatTest() {
  const services = useServices();
  useEffect(() => {
    testSheetFormat((c, a) => services.invoke(c, a));
  }, [services]);
}

/**
 * Tells the filmstrip worker which cards are on screen (and which follow
 * without a filmstrip or sheet); the cards carry their id in data-id.
 * `drawnCards` changes whenever other cards are drawn.
 */
export function useFilmstripPriority(rows: readonly ClipRow[], container: RefObject<HTMLElement | null>, drawnCards = '') {
  const services = useServices();
  const send = useMemo(() => {
    // without the filmstrip worker there is nobody to tell
    let absent = false;
    return prioritySender((ids) => {
      if (absent) return;
      services.invoke('prioritize_filmstrips', { ids }).catch((error) => {
        absent = notBuilt(error);
      });
    });
  }, [services]);
  const strips = useMemo(() => new FilmstripRequester((c, a) => services.invoke(c, a)), [services]);
  const shown = useRef(new Set<number>());
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useEffect(() => {
    const root = container.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    shown.current = new Set();
    let queued = false;
    let lastScroll = 0;
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const askStrips = () => {
      const waited = performance.now() - lastScroll;
      if (waited < SCROLL_QUIET_MS) {
        clearTimeout(quiet);
        quiet = setTimeout(askStrips, SCROLL_QUIET_MS - waited);
        return;
      }
      strips.want(rowsRef.current.filter((r) => shown.current.has(r.id)));
    };
    const onScroll = () => {
      lastScroll = performance.now();
    };
    // scroll events do not bubble: the window's capture phase hears the grid's and its parents'
    window.addEventListener('scroll', onScroll, { capture: true, passive: true });
    const flush = () => {
      queued = false;
      send(priorityIds(rowsRef.current, shown.current));
      askStrips();
    };
    const observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const id = Number((entry.target as HTMLElement).dataset.id);
        if (entry.isIntersecting) shown.current.add(id);
        else shown.current.delete(id);
      }
      // one list per frame of scrolling, not one per card
      if (!queued) {
        queued = true;
        requestAnimationFrame(flush);
      }
    });
    for (const card of root.querySelectorAll<HTMLElement>('.kart[data-id]')) observer.observe(card);
    return () => {
      observer.disconnect();
      window.removeEventListener('scroll', onScroll, { capture: true });
      clearTimeout(quiet);
    };
    // a grid that draws only its visible cards draws others as it scrolls
  }, [rows, container, send, strips, drawnCards]);
}
