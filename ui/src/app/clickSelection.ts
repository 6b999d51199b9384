/** The modifier keys held during a click on a clip. */
export interface ClickKeys {
  toggle: boolean;
  range: boolean;
}

export function clickKeys(event: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): ClickKeys {
  return { toggle: event.ctrlKey || event.metaKey, range: event.shiftKey };
}

/**
 * The selection after a click on the clip at `index`: a plain click empties
 * it; Ctrl (⌘) adds or removes the clip, the current clip joining a selection
 * that was empty; Shift selects every clip from the current one to it.
 */
export function selectionAfterClick(
  ids: readonly number[],
  selection: readonly number[],
  cursor: number,
  index: number,
  keys: ClickKeys,
): number[] {
  const id = ids[index];
  if (id === undefined) return [...selection];
  if (keys.range) {
    const from = Math.max(0, Math.min(cursor, index));
    const to = Math.min(ids.length - 1, Math.max(cursor, index));
    return [...new Set([...selection, ...ids.slice(from, to + 1)])];
  }
  if (keys.toggle) {
    if (selection.includes(id)) return selection.filter((s) => s !== id);
    const here = ids[cursor];
    return [...new Set([...selection, ...(selection.length === 0 && here !== undefined ? [here] : []), id])];
  }
  return [];
}
