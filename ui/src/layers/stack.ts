export type LayerKind = 'pencere' | 'onay' | 'yuzen';
export type CloseReason = 'esc' | 'pencere' | 'disari';

export interface Layer {
  tur: LayerKind;
  ust: Layer | null;
  onKapat(reason: CloseReason): void;
  kapanabilir(): boolean;
  gizle(hidden: boolean): void;
}

const stack: Layer[] = [];
const listeners = new Set<() => void>();
const hidden = new WeakMap<Layer, boolean>();

function descendsFrom(layer: Layer, ancestor: Layer): boolean {
  for (let p = layer.ust; p; p = p.ust) if (p === ancestor) return true;
  return false;
}

function recomputeHiding() {
  for (const layer of stack) {
    const hide = stack.some((other) => other !== layer && other.tur === 'pencere' && descendsFrom(other, layer));
    if (hidden.get(layer) !== hide) {
      hidden.set(layer, hide);
      layer.gizle(hide);
    }
  }
}

function notify() {
  for (const listener of [...listeners]) listener();
}

function onEscape(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.isComposing || stack.length === 0) return;
  const top = stack[stack.length - 1];
  event.preventDefault();
  event.stopImmediatePropagation();
  if (!event.repeat && top.kapanabilir()) top.onKapat('esc');
}

export function pushLayer(layer: Layer) {
  if (layer.tur === 'pencere') {
    // a new window closes everything unrelated to it that may be closed
    for (const other of [...stack]) {
      if (other === layer || descendsFrom(layer, other) || descendsFrom(other, layer)) continue;
      if (other.kapanabilir()) other.onKapat('pencere');
    }
  }
  const firstChild = stack.findIndex((other) => descendsFrom(other, layer));
  if (firstChild < 0) stack.push(layer);
  else stack.splice(firstChild, 0, layer);
  if (stack.length === 1) window.addEventListener('keydown', onEscape, true);
  recomputeHiding();
  notify();
}

export function popLayer(layer: Layer) {
  const at = stack.lastIndexOf(layer);
  if (at < 0) return;
  stack.splice(at, 1);
  if (hidden.get(layer)) layer.gizle(false);
  hidden.delete(layer);
  recomputeHiding();
  if (stack.length === 0) window.removeEventListener('keydown', onEscape, true);
  notify();
}

export function anyWindowOpen(): boolean {
  return stack.some((layer) => layer.tur !== 'yuzen');
}

export function topLayer(): Layer | undefined {
  return stack[stack.length - 1];
}

/** True when a layer above `layer` descends from it (a menu opened from a pop-over). */
export function hasOpenDescendant(layer: Layer): boolean {
  const at = stack.indexOf(layer);
  return at >= 0 && stack.slice(at + 1).some((other) => descendsFrom(other, layer));
}

export function onLayersChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function layerCount(): number {
  return stack.length;
}
