import { anyWindowOpen } from '../layers/stack';

export type KeyLayerName = 'modal' | 'mod' | 'gezinme' | 'karar';
export type KeyHandler = (event: KeyboardEvent) => boolean;

const ORDER: KeyLayerName[] = ['modal', 'mod', 'gezinme', 'karar'];
const handlers = new Map<KeyLayerName, KeyHandler>();

// The single-character keys of the Control shortcuts; Control with any other key never reaches the layers.
const COMMAND_KEYS = new Set(['z', 'a', 'arrowup', 'arrowdown', '1', '2', 'f', 'o', 'e', 'r', ',', 'k']);

export function hasCommand(event: KeyboardEvent): boolean {
  return event.metaKey || event.ctrlKey;
}

export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLElement && el.isContentEditable) return true;
  if (el instanceof HTMLInputElement) return !['checkbox', 'radio', 'button', 'submit', 'range'].includes(el.type);
  return false;
}

export function routeKey(event: KeyboardEvent): void {
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === 'Escape' && event.repeat) {
    event.preventDefault();
    return;
  }
  const key = event.key.toLowerCase();
  const command = hasCommand(event);
  if (anyWindowOpen() && !(command && key === 'k')) return;
  if (command && !COMMAND_KEYS.has(key)) return;
  if (event.key !== 'Escape' && isTextField(document.activeElement)) return;
  for (const name of ORDER) {
    const handler = handlers.get(name);
    if (handler?.(event)) return;
  }
}

/** Installs the handler of one key layer; the returned function removes it if it is still the installed one. */
export function registerKeyLayer(name: KeyLayerName, handler: KeyHandler): () => void {
  if (handlers.size === 0) window.addEventListener('keydown', routeKey);
  handlers.set(name, handler);
  return () => {
    if (handlers.get(name) !== handler) return;
    handlers.delete(name);
    if (handlers.size === 0) window.removeEventListener('keydown', routeKey);
  };
}

/**
 * Control+Z: a quick press undoes the last step, holding it opens the undo
 * history instead.
 */
export function createUndoHold(actions: { undo(): void; openHistory(): void }, holdMs = 450) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    keydown(event: KeyboardEvent): boolean {
      if (!hasCommand(event) || event.shiftKey || event.key.toLowerCase() !== 'z') return false;
      event.preventDefault();
      if (!event.repeat && timer === null) {
        timer = setTimeout(() => {
          timer = null;
          actions.openHistory();
        }, holdMs);
      }
      return true;
    },
    keyup(event: KeyboardEvent) {
      if (timer === null) return;
      if (['z', 'meta', 'control'].includes(event.key.toLowerCase())) {
        cancel();
        actions.undo();
      }
    },
    cancel,
  };
}
