import { LIBRARY_RELOAD_EVENT } from '../app/library';
import { runSlotHooks } from '../app/slots';
import { normalizeError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { raiseError, raiseReport } from '../notices/store';
import { formatBytes } from '../transfer/quickCopy';

/** What the user chose for the end of a delivery: rejected clips to the trash, memory copies first. */
export interface ClosingChoice {
  cop: boolean;
  ani: boolean;
}

/** What the trash hook of the memory copies is given: the clips about to go, and the delivery's root. */
export interface BeforeTrash {
  ids: number[];
  kok: string | null;
  ani: boolean;
}

const record = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const idsOf = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is number => Number.isInteger(x)) : []);

/** The rejected clips a clean-up would move now: asked when the export starts, carried in its context. */
export async function closingIds(services: PageServices, choice: ClosingChoice): Promise<number[]> {
  if (!choice.cop) return [];
  try {
    return idsOf(await services.invoke('cleanup_candidate_ids', { scopes: ['reject'] }));
  } catch {
    return [];
  }
}

/**
 * Whether the closing step may throw anything away: only after a delivery
 * that finished, lost no volume and filled no target.
 */
export function deliveryWhole(payload: Record<string, unknown>): boolean {
  const sonuc = record(payload.sonuc);
  return payload.durum === 'tamamlandi' && sonuc.durduruldu !== true && !sonuc.kopan_birim && !sonuc.dolan_hedef;
}

/** The trash summary's files left where they were (the protected ones are not a failure here). */
export function leftBehind(summary: Record<string, unknown>): number {
  return ['failed', 'changed', 'paylasilan', 'takili_degil', 'kartta'].reduce((n, k) => n + count(summary[k]), 0);
}

/**
 * The closing step run when a delivery ends: when the user asked for it,
 * the rejected clips carried in the export's context go to the trash, less
 * those the memory-copy hook keeps (a failed copy keeps its clip), and the
 * receipt (or the partial one) is told.
 */
export async function runClosingStep(
  services: PageServices,
  payload: unknown,
  enabled: ReadonlySet<string>,
): Promise<'none' | 'skipped' | 'done'> {
  const end = record(payload);
  const baglam = record(end.baglam);
  const choice = record(baglam.kapanis);
  if (choice.cop !== true) return 'none';
  if (!deliveryWhole(end)) {
    raiseReport({ eventId: `closing-skipped-${Date.now()}`, anahtar: 'closing.trash_skipped', toast: true });
    return 'skipped';
  }
  const ids = idsOf(baglam.kapanisIdleri);
  if (ids.length === 0) return 'none';
  const root =
    typeof end.proje === 'string' && end.proje !== '' ? end.proje : typeof end.hedef === 'string' && end.hedef !== '' ? end.hedef : null;
  const stay = new Set<number>();
  try {
    for (const answer of await runSlotHooks('kapanis.cope_oncesi', enabled, {
      ids,
      kok: root,
      ani: choice.ani === true,
    } satisfies BeforeTrash))
      for (const id of idsOf(answer)) stay.add(id);
  } catch (error) {
    // a hook that fails keeps every clip: nothing goes to the trash without its memory copy
    raiseError(normalizeError(error, { operation: 'action' }));
    return 'skipped';
  }
  const going = ids.filter((id) => !stay.has(id));
  if (going.length === 0) return 'none';
  try {
    const summary = record(await services.invoke('rejects_move_to_trash', { scopes: ['reject'], ids: going, haricKok: root }));
    const failed = leftBehind(summary);
    raiseReport({
      eventId: `closing-trash-${Date.now()}`,
      anahtar: failed > 0 ? 'closing.trash_receipt_partial' : 'closing.trash_receipt',
      veri: { count: count(summary.done), size: formatBytes(count(summary.bytes)), failed },
      toast: true,
    });
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  } finally {
    window.dispatchEvent(new CustomEvent(LIBRARY_RELOAD_EVENT));
  }
  return 'done';
}
