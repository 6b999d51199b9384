import { useSyncExternalStore } from 'react';

/**
 * The order the library view lists its clips in: a column of the clip
 * listing and a direction. "mtime" is shooting time, newest first, until
 * the user picks a column in the Index view.
 */
export interface ListSort {
  column: string;
  dir: 'asc' | 'desc';
}

export const DEFAULT_SORT: ListSort = { column: 'mtime', dir: 'desc' };

let current: ListSort = DEFAULT_SORT;
const listeners = new Set<(sort: ListSort) => void>();

export function listSort(): ListSort {
  return current;
}

/** The sort after choosing a column: the same column turns round, another starts ascending. */
export function nextSort(sort: ListSort, column: string): ListSort {
  if (sort.column === column) return { column, dir: sort.dir === 'asc' ? 'desc' : 'asc' };
  return { column, dir: 'asc' };
}

export function setListSort(sort: ListSort) {
  if (sort.column === current.column && sort.dir === current.dir) return;
  current = sort;
  for (const listener of [...listeners]) listener(sort);
}

export function onListSortChange(listener: (sort: ListSort) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Draws again whenever the order changes. */
export function useListSort(): ListSort {
  return useSyncExternalStore(onListSortChange, listSort);
}
