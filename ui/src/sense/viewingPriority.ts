import { useEffect } from 'react';
import type { ClipRow } from '../app/library';
import { useServices } from '../bridge/services';

/** How long the view must stay on a clip before its neighbourhood goes to the analysis. */
export const VIEWING_SETTLE_MS = 300;

/** The clip in view and the next ten of the list: the clips the analysis should take first. */
export function viewingPriorityIds(rows: readonly ClipRow[], index: number): number[] {
  if (index < 0) return [];
  return rows
    .slice(index, index + 11)
    .map((row) => row.id)
    .filter((id): id is number => typeof id === 'number');
}

/**
 * While a clip is shown large, tells the analysis which clips the user is
 * looking at, once the view has settled; empties the list when the view
 * closes. Failures only cost the ordering, so they are ignored.
 */
export function useViewingPriority(rows: readonly ClipRow[], index: number): void {
  const services = useServices();
  const ids = viewingPriorityIds(rows, index).join(',');
  useEffect(() => {
    const timer = window.setTimeout(() => {
      const fileIds = ids === '' ? [] : ids.split(',').map(Number);
      services.invoke('sense_oncelik', { fileIds }).catch(() => {});
    }, VIEWING_SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [ids, services]);
  useEffect(
    () => () => {
      services.invoke('sense_oncelik', { fileIds: [] }).catch(() => {});
    },
    [services],
  );
}

/** The same, for views that mount it beside their picture. */
export function ViewingPriority({ rows, index }: { rows: readonly ClipRow[]; index: number }): null {
  useViewingPriority(rows, index);
  return null;
}
