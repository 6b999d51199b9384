/** The closing summary as the page shows it: what can be delivered now per group. */

export interface SummaryPicture {
  kind: 'thumb' | 'atlas';
  path: string;
  columns: number;
  rows: number;
}

export interface SummaryGroup {
  key: 'foldered' | 'rejected' | 'maybe';
  count: number;
  pictures: SummaryPicture[];
}

export interface ClosingView {
  groups: SummaryGroup[];
  unplugged: string;
}

const GROUPS = ['foldered', 'rejected', 'maybe'] as const;
const MAX_PICTURES = 8;

const record = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const whole = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);
const text = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** A cover picture, else the first cell of a frame sheet whose geometry is whole. */
function pictureOf(raw: unknown): SummaryPicture | null {
  const t = record(raw);
  if (text(t.thumb_path)) return { kind: 'thumb', path: t.thumb_path, columns: 1, rows: 1 };
  const columns = whole(t.atlas_sutun);
  const cells = whole(t.atlas_hucre_sayisi);
  if (text(t.atlas_path) && columns > 0 && cells > 0 && whole(t.atlas_hucre_w) > 0 && whole(t.atlas_hucre_h) > 0)
    return { kind: 'atlas', path: t.atlas_path, columns, rows: Math.ceil(cells / columns) };
  return null;
}

/** Null when the answer is not a summary (the page then shows none). */
export function closingView(raw: unknown): ClosingView | null {
  const s = record(raw);
  if (!GROUPS.every((g) => typeof record(s[g]).count === 'number')) return null;
  const away = record(s.ulasilamayan);
  const groups = GROUPS.map((key) => {
    const g = record(s[key]);
    const thumbs = Array.isArray(g.thumbs) ? g.thumbs : [];
    return {
      key,
      // what lies on a disk that is not plugged in cannot be delivered now
      count: Math.max(0, whole(g.count) - whole(away[key])),
      pictures: thumbs
        .map(pictureOf)
        .filter((p): p is SummaryPicture => p !== null)
        .slice(0, MAX_PICTURES),
    };
  });
  const names = Array.isArray(away.birimler) ? away.birimler.filter(text) : [];
  return { groups, unplugged: names.join(', ') };
}
