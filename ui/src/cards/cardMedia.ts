import type { ClipRow } from '../app/library';

/**
 * The card cover beside a cover picture: "A1.jpg" and "A1.heic" both give
 * "A1.kart.jpg"; a name that is not a source picture (other endings, an
 * existing card cover) gives null.
 */
export function cardCoverPath(thumbPath: unknown): string | null {
  if (typeof thumbPath !== 'string' || thumbPath === '') return null;
  const slash = thumbPath.lastIndexOf('/');
  const name = thumbPath.slice(slash + 1);
  if (name.endsWith('.kart.jpg') || name.endsWith('.kart.yarim.jpg')) return null;
  const ending = name.endsWith('.jpg') ? '.jpg' : name.endsWith('.heic') ? '.heic' : null;
  if (!ending) return null;
  return `${thumbPath.slice(0, thumbPath.length - ending.length)}.kart.jpg`;
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const text = (v: unknown): v is string => typeof v === 'string' && v !== '';

export interface Sheet {
  path: string;
  columns: number;
  rows: number;
  cells: number;
  cellMs: number[];
}

/** The clip's frame sheet when its picture and whole geometry are known. */
export function usableSheet(row: ClipRow): Sheet | null {
  const { atlas_path: path, atlas_hucre_w: w, atlas_hucre_h: h, atlas_sutun: columns, atlas_hucre_sayisi: cells } = row;
  if (!text(path) || !positive(w) || !positive(h) || !positive(columns) || !positive(cells)) return null;
  const cellMs = typeof row.atlas_hucre_ms === 'string' && row.atlas_hucre_ms !== '' ? row.atlas_hucre_ms.split(',').map(Number) : [];
  return { path, columns, rows: Math.ceil(cells / columns), cells, cellMs };
}

/** A filmstrip that was built: an empty path marks a failed build. */
export function filmstripPath(row: ClipRow): string | null {
  return text(row.filmstrip_path) ? row.filmstrip_path : null;
}

/** One picture cut out of a grid image: its column and row and the time it shows. */
export interface Scrub {
  kind: 'atlas' | 'serit';
  index: number;
  column: number;
  row: number;
  columns: number;
  rows: number;
  ms: number | null;
}

const clampFraction = (f: number) => (Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0);
const durationOf = (row: ClipRow) => (positive(row.duration_ms) ? row.duration_ms : null);

/** The sheet cell under the pointer at fraction f of the card's width. */
export function sheetCell(sheet: Sheet, f: number, durationMs: number | null): Scrub {
  const index = Math.min(sheet.cells - 1, Math.floor(clampFraction(f) * sheet.cells));
  const stored = sheet.cellMs[index];
  // without stored times the cells are taken to be spread evenly over the clip
  const ms = Number.isFinite(stored) ? stored : durationMs !== null ? Math.round((durationMs * (index + 0.5)) / sheet.cells) : null;
  return {
    kind: 'atlas',
    index,
    column: index % sheet.columns,
    row: Math.floor(index / sheet.columns),
    columns: sheet.columns,
    rows: sheet.rows,
    ms,
  };
}

/** The filmstrip tile under the pointer: ten tiles taken at 5 %, 15 % … 95 % of the clip. */
export function stripTile(f: number, durationMs: number | null): Scrub {
  const index = Math.min(9, Math.floor(10 * clampFraction(f)));
  const ms = durationMs !== null ? durationMs * (0.05 + (0.9 * index) / 9) : null;
  return { kind: 'serit', index, column: index, row: 0, columns: 10, rows: 1, ms };
}

/** What scrubbing shows for a clip: its sheet first, else its filmstrip, else nothing (the cover stays). */
export function scrubAt(row: ClipRow, f: number): (Scrub & { path: string }) | null {
  const sheet = usableSheet(row);
  if (sheet) return { ...sheetCell(sheet, f, durationOf(row)), path: sheet.path };
  const strip = filmstripPath(row);
  if (strip) return { ...stripTile(f, durationOf(row)), path: strip };
  return null;
}

/** "m:ss" (or "h:mm:ss") of a time in milliseconds. */
export function clockText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const s = total % 60;
  const m = Math.floor(total / 60) % 60;
  const h = Math.floor(total / 3600);
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** Hover frames are asked for only where the file can be opened and has a length. */
export function canHover(row: ClipRow): boolean {
  return row.offline !== true && row.kayip !== true && row.erisilemiyor !== true && text(row.path) && positive(row.duration_ms);
}

/** The picture bytes of a hover answer; null when there is none (zero bytes, or another shape). */
export function hoverBytes(answer: unknown): Uint8Array | null {
  let bytes: Uint8Array | null = null;
  if (answer instanceof Uint8Array) bytes = answer;
  else if (answer instanceof ArrayBuffer) bytes = new Uint8Array(answer);
  else if (Array.isArray(answer) && answer.every((b) => Number.isInteger(b))) bytes = Uint8Array.from(answer as number[]);
  return bytes && bytes.length > 0 ? bytes : null;
}

export const PRIORITY_FOLLOWERS = 50;

/**
 * The filmstrip priority: the ids of the cards shown, in list order, then of
 * the next 50 rows of the list those that have neither a filmstrip nor a
 * usable frame sheet.
 */
export function priorityIds(rows: readonly ClipRow[], shown: ReadonlySet<number>): number[] {
  const ids: number[] = [];
  let last = -1;
  rows.forEach((row, i) => {
    if (!shown.has(row.id)) return;
    ids.push(row.id);
    last = i;
  });
  if (last < 0) return ids;
  for (const row of rows.slice(last + 1, last + 1 + PRIORITY_FOLLOWERS)) {
    if (!filmstripPath(row) && !usableSheet(row)) ids.push(row.id);
  }
  return ids;
}

/** Sends a priority list only when it differs from the one sent last, and never an empty one. */
export function prioritySender(send: (ids: number[]) => void) {
  let last: number[] | null = null;
  return (ids: number[]) => {
    if (ids.length === 0) return false;
    if (last && last.length === ids.length && last.every((id, i) => id === ids[i])) return false;
    last = [...ids];
    send(ids);
    return true;
  };
}
