import { useEffect } from 'react';
import { runQuietly } from '../bridge/flow';
import { useServices, type PageServices } from '../bridge/services';

/** The attribute that marks an element as a drop target whose change under a drag earns a tick. */
export const DROP_TARGET_ATTR = 'data-hedef';

let users = 0;
let last: Element | null = null;
let tick: PageServices | null = null;

function onDragOver(event: DragEvent) {
  const target = (event.target as Element | null)?.closest?.(`[${DROP_TARGET_ATTR}]`) ?? null;
  if (target === last) return;
  last = target;
  // leaving every target is not a new one
  if (target && tick) {
    const services = tick;
    runQuietly(() => services.invoke('hedef_tiki'));
  }
}

function forget() {
  last = null;
}

/**
 * While mounted, the page's drags (clips onto shot-list slots, slots among
 * themselves, shelf entries onto each other) ask for a short tick each time
 * the drop target under the pointer changes. One listener however many
 * screens use it.
 */
export function useDropTick() {
  const services = useServices();
  useEffect(() => {
    tick = services;
    users += 1;
    if (users === 1) {
      window.addEventListener('dragover', onDragOver, true);
      window.addEventListener('dragend', forget, true);
      window.addEventListener('drop', forget, true);
    }
    return () => {
      users -= 1;
      if (users === 0) {
        window.removeEventListener('dragover', onDragOver, true);
        window.removeEventListener('dragend', forget, true);
        window.removeEventListener('drop', forget, true);
        forget();
      }
    };
  }, [services]);
}
