import { useEffect, useRef } from 'react';
import type { ClipRow } from '../app/library';
import { normalizeError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { raiseError, raiseReport } from '../notices/store';
import { targetsOf } from './organise';
import { offerUndo } from './undo';

/** The window event of the Clip menu's items, carrying the item's name. */
export const CLIP_ACTION_EVENT = 'corvak:klip-eylemi';

interface Live {
  rows: readonly ClipRow[];
  selection: readonly number[];
  cursor: number;
}

/** Shows the clip's file in the file manager; a missing or unreadable file is told by its key. */
export async function revealClip(services: PageServices, row: ClipRow | undefined): Promise<void> {
  if (!row || typeof row.path !== 'string' || row.path === '') return;
  try {
    await services.invoke('reveal_in_folder', { path: row.path });
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  }
}

/** Takes the clips out of the library in one step, tells how many and offers to undo that step. */
export async function removeFromLibrary(services: PageServices, ids: number[], reload: () => unknown): Promise<void> {
  if (ids.length === 0) return;
  try {
    const answer = await services.invoke<{ ids?: unknown; grup?: unknown }>('kutuphaneden_cikar', { ids });
    const removed = Array.isArray(answer?.ids) ? answer.ids.length : 0;
    const grup = typeof answer?.grup === 'number' && answer.grup > 0 ? answer.grup : undefined;
    if (removed > 0) {
      raiseReport({ eventId: `removal-${grup ?? Date.now()}`, anahtar: 'removal.done', veri: { count: removed }, undoGroup: grup, toast: true });
      offerUndo(answer);
    }
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  } finally {
    await reload();
  }
}

/** Runs the Clip menu's removal and reveal items on the clips the keys act on. */
export function useClipActions(services: PageServices, live: () => Live, reload: () => unknown) {
  const latest = useRef({ live, reload });
  latest.current = { live, reload };
  useEffect(() => {
    const on = (event: Event) => {
      const state = latest.current.live();
      const targets = targetsOf(state.rows, state.selection, state.cursor);
      const action = (event as CustomEvent<unknown>).detail;
      if (action === 'reveal') void revealClip(services, state.rows[state.cursor] ?? targets[0]);
      else if (action === 'kutuphaneden-cikar') void removeFromLibrary(services, targets.map((r) => r.id), latest.current.reload);
    };
    window.addEventListener(CLIP_ACTION_EVENT, on);
    return () => window.removeEventListener(CLIP_ACTION_EVENT, on);
  }, [services]);
}
