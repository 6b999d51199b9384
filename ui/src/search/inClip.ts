export interface InClipMark {
  ms: number;
  skor: number | null;
  kanit?: string | null;
  yaklasik: boolean;
  kanal: string;
}

export interface InClipAnswer {
  istek: number | null;
  clip_id: number;
  isaretler: InClipMark[];
  aranamayan: { kanal: string; sebep: string }[];
}

interface MarkEvent extends InClipMark {
  clip_id: unknown;
  istek: unknown;
  onceki_ms?: number | null;
}

export const IN_CLIP_PAUSE_MS = 150;
const CANCELLED = '__iptal__';

/** Only the marks of the newest request for the scoped clip count. */
export function acceptsMark(payload: unknown, istek: number, clipId: number): payload is MarkEvent {
  if (!payload || typeof payload !== 'object') return false;
  const p = payload as { istek?: unknown; clip_id?: unknown; ms?: unknown };
  return typeof p.istek === 'number' && p.istek === istek && p.clip_id === clipId && typeof p.ms === 'number';
}

/** Merges one arriving mark: it replaces the mark it refines or the one at its time; one mark per time, the first kept. */
export function mergeMark(list: readonly InClipMark[], event: MarkEvent): InClipMark[] {
  const mark: InClipMark = {
    ms: event.ms,
    skor: event.skor,
    kanit: event.kanit ?? null,
    yaklasik: event.yaklasik === true,
    kanal: event.kanal,
  };
  const replaced = typeof event.onceki_ms === 'number' ? event.onceki_ms : event.ms;
  const next = [...list.filter((m) => m.ms !== replaced), mark].sort((a, b) => a.ms - b.ms);
  return next.filter((m, i) => i === 0 || next[i - 1].ms !== m.ms);
}

export function isCancelled(failure: unknown): boolean {
  const text = failure instanceof Error ? failure.message : String(failure);
  return text.includes(CANCELLED);
}

/** Every mark is only one of the closest moments, no real match. */
export function onlyClosest(marks: readonly InClipMark[]): boolean {
  return marks.length > 0 && marks.every((m) => m.yaklasik);
}

/** The mark an arrow moves to from the current one. */
export function stepMark(count: number, at: number | null, step: 1 | -1): number | null {
  if (count === 0) return null;
  if (at === null) return step === 1 ? 0 : count - 1;
  return Math.max(0, Math.min(count - 1, at + step));
}
