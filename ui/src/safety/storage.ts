import type { PageServices } from '../bridge/services';
import { updateFacts } from '../notices/store';
import { formatBytes } from '../transfer/quickCopy';

export interface CacheRow {
  id: string;
  dosya: number;
  bayt: number;
}

export interface ShelfRow extends CacheRow {
  tavan_asildi: boolean;
}

/** The caches the user can empty from the storage page, in their order. */
export const CLEARABLE = ['thumbs', 'atlas', 'filmstrips', 'proxies'] as const;
/** The preview copies' budget: more than this raises a notice. */
export const PROXY_BUDGET_BYTES = 21474836480;

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, v) : 0);

export function readCaches(raw: unknown): CacheRow[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r) =>
    r && typeof r === 'object' && typeof (r as CacheRow).id === 'string'
      ? [{ id: (r as CacheRow).id, dosya: num((r as CacheRow).dosya), bayt: num((r as CacheRow).bayt) }]
      : [],
  );
}

export function readShelves(raw: unknown): ShelfRow[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r) => {
    if (!r || typeof r !== 'object' || typeof (r as ShelfRow).id !== 'string') return [];
    const s = r as ShelfRow;
    return [{ id: s.id, dosya: num(s.dosya), bayt: num(s.bayt), tavan_asildi: s.tavan_asildi === true }];
  });
}

/** All the application keeps on the disk (videos aside), and the analysis models' share of it. */
export function footprint(caches: readonly CacheRow[], shelves: readonly ShelfRow[]): { total: number; models: number } {
  const sum = (rows: readonly CacheRow[]) => rows.reduce((n, r) => n + r.bayt, 0);
  return { total: sum(caches) + sum(shelves), models: sum(caches.filter((c) => c.id === 'models' || c.id === 'models_orphan')) };
}

/** Shelves worth showing: something in them, or more than expected. */
export const shownShelves = (shelves: readonly ShelfRow[]) => shelves.filter((s) => s.bayt > 0 || s.tavan_asildi);

/** The preview copies' notice follows the measured cache. */
export function noteProxyBudget(caches: readonly CacheRow[]) {
  const proxies = caches.find((c) => c.id === 'proxies');
  updateFacts({ proxyOverBudget: proxies && proxies.bayt > PROXY_BUDGET_BYTES ? { size: formatBytes(proxies.bayt) } : null });
}

export async function readProxyBudget(services: PageServices): Promise<void> {
  try {
    noteProxyBudget(readCaches(await services.invoke<unknown>('cache_summary')));
  } catch {
    // without a measurement there is nothing to warn about
  }
}
