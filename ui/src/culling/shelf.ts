export interface ShelfCollection {
  id: number;
  name: string;
  yuva: number | null;
}

export const SHELF_SLOTS = [1, 2, 3, 4, 5, 6, 7, 8, 9] as const;

/** The collections of a `list_collections` answer; anything else is none. */
export function readCollections(answer: unknown): ShelfCollection[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((c) => {
    if (!c || typeof c !== 'object') return [];
    // The chip's caption is its label; its name stays empty for collections.
    const { id, label, yuva } = c as { id?: unknown; label?: unknown; yuva?: unknown };
    if (typeof id !== 'number') return [];
    return [{ id, name: String(label ?? ''), yuva: typeof yuva === 'number' ? yuva : null }];
  });
}

/** Slot n holds the first collection whose `yuva` is n. */
export function shelfSlots(collections: readonly ShelfCollection[]): Map<number, ShelfCollection> {
  const slots = new Map<number, ShelfCollection>();
  for (const c of collections) if (c.yuva !== null && c.yuva >= 1 && c.yuva <= 9 && !slots.has(c.yuva)) slots.set(c.yuva, c);
  return slots;
}

// The newest list the shelf's own actions read; the library's reload brings a newer one later.
type Listener = (answer: unknown) => void;
const listeners = new Set<Listener>();
export const shelfUpdates = {
  publish(answer: unknown) {
    for (const l of listeners) l(answer);
  },
  subscribe(listener: Listener) {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};
