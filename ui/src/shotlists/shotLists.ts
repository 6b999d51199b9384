import { translate } from '../i18n/i18n';

/** The six templates a new list can start from; their names and slots live in the dictionaries. */
export const SHOT_TEMPLATES = ['vlog', 'urun', 'mekan', 'tarif', 'etkinlik', 'seyahat'] as const;
export type ShotTemplate = (typeof SHOT_TEMPLATES)[number];

export const isShotTemplate = (v: unknown): v is ShotTemplate => (SHOT_TEMPLATES as readonly unknown[]).includes(v);

/** A template's slot text, "a|b|c": each part trimmed, empty parts dropped. */
export function splitSlotNames(text: string): string[] {
  return text
    .split('|')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

const EMPTY_LIST_SLOTS = 3;

/** The arguments of `cekim_listesi_olustur` for a template, or for the empty list without one. */
export function newListRequest(template: ShotTemplate | null): { ad: string; kutucuklar: string[]; sablon: string | null } {
  if (template === null) {
    return {
      ad: translate('cekim.yeni_ad'),
      kutucuklar: Array.from({ length: EMPTY_LIST_SLOTS }, () => translate('cekim.yeni_kutucuk')),
      sablon: null,
    };
  }
  return {
    ad: translate(`cekim.sablon.${template}`),
    kutucuklar: splitSlotNames(translate(`cekim.sablon.${template}_kutucuklar`)),
    sablon: template,
  };
}

export interface SlotClip {
  ad: string;
  duration_ms: number | null;
  thumb_path: string | null;
  atlas_path: string | null;
  atlas_hucre_w: number | null;
  atlas_hucre_h: number | null;
  atlas_sutun: number | null;
  atlas_hucre_sayisi: number | null;
}

export interface ShotListSlot {
  id: number;
  sira: number;
  ad: string;
  file_id: number | null;
  klip: SlotClip | null;
}

export interface ShotList {
  id: number;
  ad: string;
  sira: number;
  sablon: string | null;
  kutucuklar: ShotListSlot[];
}

const int = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) ? v : null);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const record = (v: unknown) => (v && typeof v === 'object' ? (v as Record<string, unknown>) : null);

function slotClip(v: unknown): SlotClip | null {
  const c = record(v);
  if (!c || typeof c.ad !== 'string') return null;
  return {
    ad: c.ad,
    duration_ms: num(c.duration_ms),
    thumb_path: str(c.thumb_path),
    atlas_path: str(c.atlas_path),
    atlas_hucre_w: num(c.atlas_hucre_w),
    atlas_hucre_h: num(c.atlas_hucre_h),
    atlas_sutun: num(c.atlas_sutun),
    atlas_hucre_sayisi: num(c.atlas_hucre_sayisi),
  };
}

/** The answer of `cekim_listeleri`, with anything malformed left out rather than trusted. */
export function normalizeShotLists(answer: unknown): ShotList[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((v) => {
    const l = record(v);
    const id = int(l?.id);
    if (!l || id === null) return [];
    const slots = Array.isArray(l.kutucuklar) ? l.kutucuklar : [];
    return [
      {
        id,
        ad: str(l.ad) ?? '',
        sira: int(l.sira) ?? 0,
        sablon: str(l.sablon),
        kutucuklar: slots.flatMap((s) => {
          const k = record(s);
          const slotId = int(k?.id);
          if (!k || slotId === null) return [];
          const fileId = int(k.file_id);
          return [
            { id: slotId, sira: int(k.sira) ?? 0, ad: str(k.ad) ?? '', file_id: fileId, klip: fileId === null ? null : slotClip(k.klip) },
          ];
        }),
      },
    ];
  });
}

/** What the user is told after several clips were dropped on a slot. */
export function dropMessages(answer: unknown): string[] {
  const r = record(answer);
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
  const lines: string[] = [];
  const left = count(r?.yerlesmeyen);
  const rejected = count(r?.reddedilen);
  if (left > 0) lines.push(translate('cekim.sigmadi', { count: left }));
  if (rejected > 0) lines.push(translate('cekim.elenen_atlandi', { count: rejected }));
  return lines;
}

/** The drag data of clip cards: the ids in the order they are listed. */
export const CLIPS_DRAG_TYPE = 'application/x-corvak-klipler';
/** The drag data of a slot being moved inside its list. */
export const SLOT_DRAG_TYPE = 'application/x-corvak-kutucuk';

/** The ids a drag carries: a card of the selection carries the whole selection, any other card itself. */
export function draggedIds(rows: readonly { id: number }[], selection: readonly number[], id: number): number[] {
  if (!selection.includes(id)) return [id];
  return rows.filter((r) => selection.includes(r.id)).map((r) => r.id);
}

export function readDraggedIds(text: string): number[] {
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter((n): n is number => typeof n === 'number' && Number.isInteger(n) && n > 0) : [];
  } catch {
    return [];
  }
}
