import type { PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';

/** The counts `relink` answers. */
export interface RelinkCounts {
  missing: number;
  relinked: number;
  still_missing: number;
  zaten_katalogda: number;
}

export type RelinkOutcome =
  { tur: 'vazgecildi' } | { tur: 'tamam'; counts: RelinkCounts; text: string } | { tur: 'uyari'; counts: RelinkCounts; text: string };

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

export function normalizeRelink(v: unknown): RelinkCounts {
  const r = (v ?? {}) as Record<string, unknown>;
  return {
    missing: count(r.missing),
    relinked: count(r.relinked),
    still_missing: count(r.still_missing),
    zaten_katalogda: count(r.zaten_katalogda),
  };
}

/** What the user is told after a relink: success, a partial result or none found. */
export function relinkMessage(c: RelinkCounts): { tur: 'tamam' | 'uyari'; text: string } {
  if (c.still_missing === 0) return { tur: 'tamam', text: translate('relink.done', { count: c.relinked }) };
  const lines =
    c.relinked > 0
      ? [translate('relink.partial', { count: c.relinked, missing: c.still_missing })]
      : [translate('relink.none_found'), translate('relink.none_found_help')];
  if (c.zaten_katalogda > 0) lines.push(translate('relink.already_in_catalog', { count: c.zaten_katalogda }));
  return { tur: 'uyari', text: lines.join('\n') };
}

/** Asks for the folder that now holds the moved clips and relinks them; a cancelled choice does nothing. */
export async function runRelink(services: PageServices): Promise<RelinkOutcome> {
  const chosen = await services.invoke<unknown>('plugin:dialog|open', {
    options: { directory: true, multiple: false, title: translate('dialog.choose_relink_folder') },
  });
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof folder !== 'string' || folder === '') return { tur: 'vazgecildi' };
  const counts = normalizeRelink(await services.invoke<unknown>('relink', { folder }));
  return { ...relinkMessage(counts), counts };
}
