import { num, optNum, rowsWithPath } from './read';
/** A newly arrived video in a watched folder, as `incoming_media_candidates` lists it. */
export interface Candidate {
  yol: string;
  kaynak: string;
  boyut: number;
  mtime: number;
  bulundu: number;
}

/** What `incoming_media_probe` found out about a candidate. */
export interface Probe {
  yol: string;
  boyut: number;
  mtime: number;
  sure_ms: number | null;
  en: number | null;
  boy: number | null;
  video_tarihi: number | null;
}

export const PROBES_AT_ONCE = 2;

export function readCandidates(raw: unknown): Candidate[] {
  return rowsWithPath(raw).map((r) => ({
    yol: r.yol as string,
    kaynak: typeof r.kaynak === 'string' ? r.kaynak : '',
    boyut: num(r.boyut),
    mtime: num(r.mtime),
    bulundu: num(r.bulundu),
  }));
}

export function readProbe(raw: unknown): Probe | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.yol !== 'string') return null;
  return {
    yol: r.yol,
    boyut: num(r.boyut),
    mtime: num(r.mtime),
    sure_ms: optNum(r.sure_ms),
    en: optNum(r.en),
    boy: optNum(r.boy),
    video_tarihi: optNum(r.video_tarihi),
  };
}

/** A probe answer counts only while the file is still the candidate it was asked for. */
export function probeStillFits(probe: Probe, candidates: Candidate[]): boolean {
  return candidates.some((c) => c.yol === probe.yol && c.boyut === probe.boyut && c.mtime === probe.mtime);
}

/** The import answer lets the candidates go only when it was neither stopped nor cut short. */
export function importLetsGo(answer: unknown): boolean {
  const r = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null;
  return r !== null && r.iptal !== true && r.yarim !== true;
}

export interface WatchedFolder {
  yol: string;
  eklendi: number;
}

export function readWatched(raw: unknown): WatchedFolder[] {
  return rowsWithPath(raw).map((r) => ({ yol: r.yol as string, eklendi: num(r.eklendi) }));
}
