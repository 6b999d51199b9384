/** Readers for the commands' answers: what is not as expected falls back quietly. */
export const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
export const optNum = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
export const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);

/** The objects of a list answer that carry a text `yol`. */
export function rowsWithPath(raw: unknown): Record<string, unknown>[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof (r as { yol?: unknown }).yol === 'string');
}
