import type { PageServices } from '../bridge/services';

/** What V leads to, decided from the chosen clips, the current clip and the duel candidate. */
export type CompareStep =
  | { kind: 'duel'; ids: [number, number] }
  | { kind: 'copies'; id: number }
  | { kind: 'not_copies' }
  | { kind: 'candidate'; id: number | null }
  | { kind: 'none' };

async function groupOf(services: PageServices, id: number): Promise<number[]> {
  try {
    const group = await services.invoke<unknown>('duplicate_group', { id });
    return Array.isArray(group) ? group.filter((x): x is number => typeof x === 'number') : [];
  } catch {
    return [];
  }
}

/**
 * Two chosen clips are a duel; three or more a copy comparison when one
 * duplicate group holds them all. With none chosen, the current clip's copies
 * when it has some; else it becomes the duel candidate, or meets the
 * candidate already chosen (V on the candidate itself drops it).
 */
export async function compareStep(
  services: PageServices,
  selection: readonly number[],
  current: number | undefined,
  candidate: number | null,
): Promise<CompareStep> {
  if (selection.length === 2) return { kind: 'duel', ids: [selection[0], selection[1]] };
  if (selection.length >= 3) {
    const group = new Set(await groupOf(services, selection[0]));
    return selection.every((id) => group.has(id)) ? { kind: 'copies', id: selection[0] } : { kind: 'not_copies' };
  }
  if (current === undefined) return { kind: 'none' };
  const group = await groupOf(services, current);
  if (group.filter((id) => id !== current).length > 0) return { kind: 'copies', id: current };
  if (candidate === null) return { kind: 'candidate', id: current };
  if (candidate === current) return { kind: 'candidate', id: null };
  return { kind: 'duel', ids: [candidate, current] };
}
