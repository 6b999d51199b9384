import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { hasOpenDescendant, popLayer, pushLayer, topLayer, type CloseReason, type Layer, type LayerKind } from './stack';

/** The layer that encloses what is drawn below it; layers opened there name it as their parent. */
export const ParentLayer = createContext<Layer | null>(null);

interface LayerOptions {
  onKapat(reason: CloseReason): void;
  kapanabilir?: boolean;
}

function useLayerObject(tur: LayerKind, options: LayerOptions, onHide: (hidden: boolean) => void): Layer {
  const parent = useContext(ParentLayer);
  const latest = useRef(options);
  latest.current = options;
  const ref = useRef<Layer | null>(null);
  ref.current ??= {
    tur,
    ust: parent,
    onKapat: (reason) => latest.current.onKapat(reason),
    kapanabilir: () => latest.current.kapanabilir !== false,
    gizle: onHide,
  };
  ref.current.ust = parent;
  return ref.current;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]';

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[hidden], .pencere-gizli') && el.getClientRects().length > 0,
  );
}

/**
 * Whether the latest press came from a pointer rather than the keyboard: a
 * window opened by a click gives the focus back to its opener without the
 * ring that keyboard users follow (the ring would stay on the button after
 * the window closed). The ring comes back with the next key.
 */
let pointerLast = false;
const QUIET_FOCUS = 'fokus-sessiz';
/**
 * On the root while the pointer was used last: the page's own moves of the
 * focus (a menu's action, the window coming back from the desktop's menu)
 * then leave no ring on a control the pointer never touched.
 */
export const POINTER_LAST = 'imlec-son';
if (typeof document !== 'undefined') {
  document.addEventListener(
    'pointerdown',
    () => {
      pointerLast = true;
      document.documentElement.classList.add(POINTER_LAST);
    },
    true,
  );
  document.addEventListener(
    'keydown',
    () => {
      pointerLast = false;
      document.documentElement.classList.remove(POINTER_LAST);
      document.querySelector(`.${QUIET_FOCUS}`)?.classList.remove(QUIET_FOCUS);
    },
    true,
  );
}

function giveFocusBack(previous: HTMLElement, quiet: boolean) {
  if (quiet) {
    previous.classList.add(QUIET_FOCUS);
    previous.addEventListener('blur', () => previous.classList.remove(QUIET_FOCUS), { once: true });
  }
  previous.focus({ preventScroll: true });
}

/**
 * Registers a window or confirmation while it is mounted, moves the focus into
 * its box, keeps Tab inside it while it is on top and gives the focus back on close.
 */
export function useWindowLayer(
  box: RefObject<HTMLElement | null>,
  options: LayerOptions & { tur?: 'pencere' | 'onay' },
): { hidden: boolean; layer: Layer } {
  const [hidden, setHidden] = useState(false);
  const layer = useLayerObject(options.tur ?? 'pencere', options, setHidden);

  useLayoutEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const openedByPointer = pointerLast;
    pushLayer(layer);
    const container = box.current;
    if (container && !container.contains(document.activeElement)) {
      const first = container.querySelector<HTMLElement>('[data-autofocus]');
      (first ?? container).focus({ preventScroll: true });
    }
    const onTab = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || topLayer() !== layer || !box.current) return;
      event.preventDefault();
      const items = focusableIn(box.current);
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
      items[next].focus();
    };
    document.addEventListener('keydown', onTab);
    return () => {
      document.removeEventListener('keydown', onTab);
      popLayer(layer);
      if (previous && previous.isConnected) giveFocusBack(previous, openedByPointer);
    };
  }, [layer, box]);

  return { hidden, layer };
}

/** Registers a pop-over while mounted; a press outside its containers closes it. */
export function useFloatingLayer(containers: RefObject<HTMLElement | null>[], options: LayerOptions): Layer {
  const layer = useLayerObject('yuzen', options, () => {});
  const latestContainers = useRef(containers);
  latestContainers.current = containers;

  useLayoutEffect(() => {
    pushLayer(layer);
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      const inside = latestContainers.current.some((c) => c.current && target && c.current.contains(target));
      if (inside || hasOpenDescendant(layer) || !layer.kapanabilir()) return;
      layer.onKapat('disari');
    };
    window.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      popLayer(layer);
    };
  }, [layer]);

  return layer;
}

/** A floating layer that only Escape closes (a view or an editor that a press elsewhere must not end). */
export function useEscapeLayer(onKapat: () => void): Layer {
  const layer = useLayerObject('yuzen', { onKapat }, () => {});
  useLayoutEffect(() => {
    pushLayer(layer);
    return () => popLayer(layer);
  }, [layer]);
  return layer;
}

/** A pop-over or menu: a floating layer whose contents name it as their parent. */
export function Floating({ onKapat, kapanabilir, className, children }: LayerOptions & { className?: string; children?: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const layer = useFloatingLayer([box], { onKapat, kapanabilir });
  return (
    <div ref={box} className={className}>
      <ParentLayer.Provider value={layer}>{children}</ParentLayer.Provider>
    </div>
  );
}

/** Keeps a fixed pop-over just below its anchor's right edge (the --sag and --ust properties of its box). */
export function usePlacedBelow(box: RefObject<HTMLElement | null>, anchor: () => HTMLElement | null | undefined) {
  const latest = useRef(anchor);
  latest.current = anchor;
  useEffect(() => {
    const place = () => {
      const at = latest.current()?.getBoundingClientRect();
      if (!at || !box.current) return;
      box.current.style.setProperty('--sag', `${Math.max(8, window.innerWidth - at.right)}px`);
      box.current.style.setProperty('--ust', `${at.bottom + 8}px`);
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [box]);
}
