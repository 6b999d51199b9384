import type { PageServices } from '../bridge/services';

/** One scene of a clip as `clip_ranges` lists it. */
export interface ClipRange {
  id: number;
  start_ms: number;
  end_ms: number;
  title: string | null;
  note: string | null;
}

export interface CameraMarker {
  an_ms: number;
  kamera: string;
}

export interface ChapterGroup {
  kayit: string;
  sira: number;
  toplam: number;
  sure_ms: number;
  ids: number[];
}

const int = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0);
const optText = (v: unknown) => (typeof v === 'string' ? v : null);

export function readRanges(raw: unknown): ClipRange[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof r.id === 'number')
    .map((r) => ({ id: r.id as number, start_ms: int(r.start_ms), end_ms: int(r.end_ms), title: optText(r.title), note: optText(r.note) }));
}

export function readMarkers(raw: unknown): CameraMarker[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((m): m is Record<string, unknown> => !!m && typeof m === 'object' && typeof m.an_ms === 'number')
    .map((m) => ({ an_ms: m.an_ms as number, kamera: typeof m.kamera === 'string' ? m.kamera : '' }));
}

export function readChapter(raw: unknown): ChapterGroup | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.sira !== 'number' || typeof r.toplam !== 'number') return null;
  return {
    kayit: typeof r.kayit === 'string' ? r.kayit : '',
    sira: r.sira,
    toplam: r.toplam,
    sure_ms: int(r.sure_ms),
    ids: Array.isArray(r.ids) ? r.ids.filter((i): i is number => Number.isInteger(i)) : [],
  };
}

/** The pair to send for a dragged range, or null when it rounds back to what is stored. */
export function movedPair(listed: ClipRange, a: number, b: number): { startMs: number; endMs: number } | null {
  const x = Math.round(a);
  const y = Math.round(b);
  const startMs = Math.min(x, y);
  const endMs = Math.max(x, y);
  return startMs === listed.start_ms && endMs === listed.end_ms ? null : { startMs, endMs };
}

/** The texts to send from the scene editor, or null when nothing changed once trimmed. */
export function changedDetails(listed: ClipRange, title: string, note: string): { title: string; note: string } | null {
  const t = title.trim();
  const n = note.trim();
  return t === (listed.title ?? '').trim() && n === (listed.note ?? '').trim() ? null : { title: t, note: n };
}

/** Marker times in seconds for the time line. */
export const markerSeconds = (markers: readonly CameraMarker[]) => markers.map((m) => m.an_ms / 1000);

/**
 * The preview's scene commands for one clip. It re-lists after every change
 * that went through, so the strip always shows what is stored.
 */
export class ClipRangeEditor {
  private pendingStart: number | null = null;
  ranges: ClipRange[] = [];

  constructor(
    private readonly services: PageServices,
    readonly fileId: number,
    private readonly onChange: (ranges: ClipRange[]) => void,
  ) {}

  async list() {
    this.ranges = readRanges(await this.services.invoke('clip_ranges', { fileId: this.fileId }));
    this.onChange(this.ranges);
  }

  /** The marking key: the first press opens a scene, the second closes it. */
  async mark(ms: number): Promise<'opened' | 'added' | 'none'> {
    const at = Math.round(ms);
    if (this.pendingStart === null) {
      this.pendingStart = at;
      return 'opened';
    }
    const start = this.pendingStart;
    this.pendingStart = null;
    if (start === at) return 'none';
    await this.services.invoke('add_clip_range', { fileId: this.fileId, startMs: Math.min(start, at), endMs: Math.max(start, at) });
    await this.list();
    return 'added';
  }

  get opened(): number | null {
    return this.pendingStart;
  }

  async move(range: ClipRange, a: number, b: number): Promise<boolean> {
    const pair = movedPair(range, a, b);
    if (!pair) return false;
    await this.services.invoke('update_clip_range', { id: range.id, fileId: this.fileId, ...pair });
    await this.list();
    return true;
  }

  async details(range: ClipRange, title: string, note: string): Promise<boolean> {
    const change = changedDetails(range, title, note);
    if (!change) return false;
    await this.services.invoke('update_clip_range_details', { id: range.id, fileId: this.fileId, ...change });
    await this.list();
    return true;
  }

  async remove(range: ClipRange) {
    await this.services.invoke('delete_clip_range', { id: range.id, fileId: this.fileId });
    await this.list();
  }
}
