import type { ClipRow } from '../app/library';

const EPS = 0.000001;
const MAX_SAFE = 2 ** 53 - 1;

/** What the page knows of the frames of the file one video element plays. */
export interface SourceRecord {
  src: string;
  klipId: number;
  tur: 'orijinal' | 'kopya';
  yol: string | null;
  fps: number;
  olculdu: boolean;
  degisken: boolean;
  zamanlar: number[];
}

/** Measured frame rates of preview copies, for the page's lifetime. */
export const copyRates = new Map<string, number>();

const positive = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

export function makeSourceRecord(src: string, row: ClipRow, copyPath: string | null, rates = copyRates): SourceRecord {
  const own = positive(row.fps) ? row.fps : 30;
  if (copyPath === null) {
    return {
      src,
      klipId: row.id,
      tur: 'orijinal',
      yol: null,
      fps: own,
      olculdu: positive(row.fps),
      degisken: row.kare_hizi_degisken === true,
      zamanlar: [],
    };
  }
  const measured = rates.get(copyPath);
  return {
    src,
    klipId: row.id,
    tur: 'kopya',
    yol: copyPath,
    fps: measured ?? Math.min(own, 30),
    olculdu: measured !== undefined,
    degisken: false,
    zamanlar: [],
  };
}

/** True when the record's known frame times no longer cover t by half a second on each side. */
export function needsFrameTimes(record: SourceRecord, t: number): boolean {
  if (!record.degisken) return false;
  const L = record.zamanlar;
  return !(L.length >= 2 && t - 0.5 >= L[0] && t + 0.5 <= L[L.length - 1]);
}

/** Merges a `kare_zamanlari` answer into the known list. */
export function mergeFrameTimes(old: readonly number[], answer: readonly number[]): number[] {
  const sorted = [...answer].sort((a, b) => a - b);
  let merged = sorted;
  if (old.length > 0 && sorted.length > 0) {
    const touch = sorted[0] <= old[old.length - 1] + EPS && sorted[sorted.length - 1] >= old[0] - EPS;
    if (touch) merged = [...old, ...sorted].sort((a, b) => a - b);
  }
  const kept: number[] = [];
  for (const t of merged) if (kept.length === 0 || t - kept[kept.length - 1] > EPS) kept.push(t);
  return kept.length > 20_000 ? sorted : kept;
}

function frameOf(L: readonly number[], t: number): number {
  if (L.length < 2) return -1;
  let lo = 0;
  let hi = L.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (L[mid] <= t + EPS) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found >= 0 && found + 1 < L.length ? found : -1;
}

function middle(L: readonly number[], i: number): number {
  return i + 1 < L.length ? (L[i] + L[i + 1]) / 2 : L[i] + (L[i] - L[i - 1]) / 2;
}

const frameNumber = (t: number, f: number) => Math.max(0, Math.floor(Math.max(0, t) * f + EPS));

/** The middle of the frame that contains t. */
export function showFrame(record: Pick<SourceRecord, 'fps' | 'zamanlar'>, t: number): number {
  const i = frameOf(record.zamanlar, t);
  if (i >= 0) return middle(record.zamanlar, i);
  return (frameNumber(t, record.fps) + 0.5) / record.fps;
}

/** Where the frame that contains t begins. */
export function frameStart(record: Pick<SourceRecord, 'fps' | 'zamanlar'>, t: number): number {
  const i = frameOf(record.zamanlar, t);
  if (i >= 0) return record.zamanlar[i];
  return frameNumber(t, record.fps) / record.fps;
}

/** The middle of the frame k frames from the one at t, capped at `upper`. */
export function stepFrames(record: Pick<SourceRecord, 'fps' | 'zamanlar'>, t: number, k: number, upper = MAX_SAFE): number {
  const L = record.zamanlar;
  const i = frameOf(L, t);
  let result: number;
  if (i >= 0 && i + k >= 0 && i + k < L.length) result = middle(L, i + k);
  else result = (Math.max(0, Math.floor(t * record.fps + EPS) + k) + 0.5) / record.fps;
  return Math.min(result, upper);
}

/** Where a step begins: the element's time when it left the chosen moment by more than two frames. */
export function stepOrigin(current: number, chosen: number, fps: number | undefined): number {
  const f = positive(fps) ? fps : 30;
  return (Math.abs(current - chosen) > 2 / f ? current : chosen) + 0.001;
}

/** A step of k frames (one frame at a time) or k seconds from the origin. */
export function stepFrom(
  record: Pick<SourceRecord, 'fps' | 'zamanlar'>,
  origin: number,
  k: number,
  unit: 'kare' | 'saniye',
  upper?: number,
): number {
  if (unit === 'saniye') return Math.min(showFrame(record, origin + k), upper ?? MAX_SAFE);
  let t = origin;
  const one = k < 0 ? -1 : 1;
  for (let n = 0; n < Math.abs(k); n++) t = stepFrames(record, t, one, upper);
  return t;
}

/** The moment the frame commands take, in whole milliseconds. */
export const momentMs = (t: number) => Math.round(Math.max(0, t) * 1000);
