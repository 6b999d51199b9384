import { useEffect, useRef } from 'react';
import { refreshClips, type ClipRow } from '../app/library';
import { normalizeError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { raiseError, raiseReport } from '../notices/store';
import { targetsOf } from './organise';
import { offerUndo } from './undo';

/** The window event of the Clip menu's items, carrying the item's name. */
export const CLIP_ACTION_EVENT = 'corvak:klip-eylemi';
/** Opens the similar-clips pop-over for the clip id it carries. */
export const SIMILAR_EVENT = 'corvak:benzerler-ac';
/** Opens the technical detail of the clip id it carries. */
export const DETAIL_EVENT = 'corvak:kunye-ac';

export type Decision = 'maybe' | 'reject' | null;

interface Live {
  rows: readonly ClipRow[];
  selection: readonly number[];
  cursor: number;
}

/** What the clip actions need from the screen around them. */
export interface ClipActionHost {
  decide(value: Decision): void;
  searchInClip(row: ClipRow): void;
}

/** Runs a Clip menu item or a card menu item (the name without "klip-"). */
export function clipAction(action: string): void {
  window.dispatchEvent(new CustomEvent(CLIP_ACTION_EVENT, { detail: action }));
}

const pathOf = (row: ClipRow) => (typeof row.path === 'string' && row.path !== '' ? row.path : null);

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
      raiseReport({
        eventId: `removal-${grup ?? Date.now()}`,
        anahtar: 'removal.done',
        veri: { count: removed },
        undoGroup: grup,
        toast: true,
      });
      offerUndo(answer);
    }
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  } finally {
    await reload();
  }
}

/** Puts the clips' full paths on the clipboard as text, one a line. */
export async function copyPaths(services: PageServices, rows: readonly ClipRow[]): Promise<void> {
  const paths = rows.map(pathOf).filter((p): p is string => p !== null);
  if (paths.length === 0) return;
  try {
    await services.kopyala(paths.join('\n'));
    raiseReport({ eventId: `copy-path-${Date.now()}`, anahtar: 'context.path_copied', veri: { count: paths.length }, toast: true });
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  }
}

/** Puts the clips' files on the clipboard, so a file manager pastes them; tells how many were left out. */
export async function copyFiles(services: PageServices, rows: readonly ClipRow[]): Promise<void> {
  const paths = rows.map(pathOf).filter((p): p is string => p !== null);
  if (paths.length === 0) return;
  try {
    const answer = await services.invoke<{ kopyalanan?: unknown; eksik?: unknown }>('dosyalari_panoya_kopyala', { paths });
    const copied = typeof answer?.kopyalanan === 'number' ? answer.kopyalanan : 0;
    const missing = typeof answer?.eksik === 'number' ? answer.eksik : 0;
    raiseReport({
      eventId: `copy-file-${Date.now()}`,
      anahtar: missing > 0 ? 'context.files_copied_partial' : 'context.files_copied',
      veri: { count: copied, missing },
      toast: true,
    });
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  }
}

/** Gives the clips a rating of that many stars; 0 clears it. One undo step. */
export async function rateClips(services: PageServices, ids: number[], value: number, reload: () => unknown): Promise<void> {
  if (ids.length === 0) return;
  try {
    await services.invoke('set_rating', { ids, value: Math.max(0, Math.floor(value)) });
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
    await reload();
    return;
  }
  if (!refreshClips(ids)) await reload();
}

/** The rating of a listed clip: a whole number of stars, 0 when none. */
export function ratingOf(row: ClipRow | undefined): number {
  const value = Number(row?.rating);
  return Number.isInteger(value) && value > 0 ? value : 0;
}

/**
 * Runs the Clip menu's items (and the card menu's, which sends the same
 * names) on the clips the keys act on: the selection, or the clip under
 * the cursor. Reveal and search look at the current clip alone.
 */
export function useClipActions(services: PageServices, live: () => Live, reload: () => unknown, host?: ClipActionHost) {
  const latest = useRef({ live, reload, host });
  latest.current = { live, reload, host };
  useEffect(() => {
    const on = (event: Event) => {
      const { live: read, reload: again, host: around } = latest.current;
      const state = read();
      const targets = targetsOf(state.rows, state.selection, state.cursor);
      const current = state.rows[state.cursor] ?? targets[0];
      const action = (event as CustomEvent<unknown>).detail;
      if (typeof action !== 'string') return;
      if (action.startsWith('rating:')) {
        void rateClips(
          services,
          targets.map((r) => r.id),
          Number(action.slice('rating:'.length)),
          again,
        );
        return;
      }
      switch (action) {
        case 'maybe':
        case 'reject':
          around?.decide(action);
          break;
        case 'clear':
          around?.decide(null);
          break;
        case 'search':
          if (current) around?.searchInClip(current);
          break;
        case 'similar':
          if (current) window.dispatchEvent(new CustomEvent(SIMILAR_EVENT, { detail: current.id }));
          break;
        case 'details':
          if (current) window.dispatchEvent(new CustomEvent(DETAIL_EVENT, { detail: current.id }));
          break;
        case 'reveal':
          void revealClip(services, current);
          break;
        case 'copy-path':
          void copyPaths(services, targets);
          break;
        case 'copy-file':
          void copyFiles(services, targets);
          break;
        case 'kutuphaneden-cikar':
          void removeFromLibrary(
            services,
            targets.map((r) => r.id),
            again,
          );
          break;
      }
    };
    window.addEventListener(CLIP_ACTION_EVENT, on);
    return () => window.removeEventListener(CLIP_ACTION_EVENT, on);
  }, [services]);
}
