import { useEffect, useRef, useState } from 'react';
import type { PageServices } from '../bridge/services';

export interface SoundTrace {
  sure_ms: number;
  adim_ms: number;
  ort_db: number | null;
  tepe_db: number | null;
  zarf: Uint8Array;
  olaylar: unknown;
  dinlenebilir: boolean;
  dalga: Uint8Array;
  dalga_ms: number;
}

export interface Sample {
  peak: number;
  power: number;
  clipped: number;
}

export interface Samples {
  step: number;
  samples: Sample[];
}

/** The samples a trace is drawn from: the waveform bytes when there are some, else the envelope. */
export function trace_samples(trace: SoundTrace): Samples {
  const { dalga, dalga_ms, zarf } = trace;
  if (dalga.length >= 2 && dalga_ms > 0) {
    const samples: Sample[] = [];
    for (let k = 0; k < Math.floor(dalga.length / 2); k++) {
      const p = dalga[2 * k];
      const power = (dalga[2 * k + 1] / 255) ** 2;
      samples.push(p === 255 ? { peak: 1, power, clipped: 1 } : { peak: (p / 254) ** 2, power, clipped: 0 });
    }
    return { step: dalga_ms / 1000, samples };
  }
  const samples = Array.from(zarf, (z): Sample => {
    if (z === 255) return { peak: 1, power: 0.5, clipped: 1 };
    const a = z <= 0 ? 0 : 10 ** (((z / 254) * 60 - 60) / 20);
    return { peak: Math.min(1, 1.8 * a), power: a, clipped: 0 };
  });
  return { step: Math.max(1, trace.adim_ms) / 1000, samples };
}

export interface Columns {
  columns: Sample[];
  gain: number;
}

/** C columns over a duration D, interpolated when a column is narrower than 1.5 steps. */
export function waveform_columns({ step, samples }: Samples, pixels: number, duration: number): Columns {
  const C = Math.max(1, Math.floor(pixels));
  const columns: Sample[] = [];
  if (duration > 0 && samples.length > 0) {
    const width = duration / C;
    const last = samples.length - 1;
    for (let c = 0; c < C; c++) {
      if (width < 1.5 * step) {
        const x = ((c + 0.5) * width) / step - 0.5;
        const i0 = Math.min(last, Math.max(0, Math.floor(x)));
        const i1 = Math.min(last, Math.max(0, Math.floor(x) + 1));
        const f = Math.min(1, Math.max(0, x - Math.floor(x)));
        const a = samples[i0];
        const b = samples[i1];
        columns.push({
          peak: a.peak + (b.peak - a.peak) * f,
          power: a.power + (b.power - a.power) * f,
          clipped: f < 0.5 ? a.clipped : b.clipped,
        });
      } else {
        const from = Math.floor((c * width) / step + 1e-9);
        const to = Math.min(samples.length, Math.max(from + 1, Math.ceil(((c + 1) * width) / step - 1e-9)));
        let peak = 0;
        let squares = 0;
        let clipped = 0;
        let n = 0;
        for (let i = from; i < to; i++) {
          const s = samples[i];
          peak = Math.max(peak, s.peak);
          squares += s.power * s.power;
          clipped = clipped || s.clipped;
          n++;
        }
        columns.push({ peak, power: n ? Math.sqrt(squares / n) : 0, clipped });
      }
    }
  }
  const highest = columns.reduce((m, s) => Math.max(m, s.peak), 0);
  return { columns, gain: highest > 0 ? Math.min(3, 0.92 / highest) : 1 };
}

/** The meter's level at t: 0..1 and whether the envelope clipped there. */
export function levelAt(trace: SoundTrace, t: number): { level: number; clipped: boolean } {
  const byte = trace.zarf[Math.floor((t * 1000) / Math.max(1, trace.adim_ms))] ?? 0;
  if (byte === 255) return { level: 1, clipped: true };
  return { level: Math.min(1, Math.max(0, byte / 254)), clipped: false };
}

/** How many of the 12 bars are lit, and whether the last one shows clipping. */
export function meterBars(trace: SoundTrace, t: number): { lit: number; clipped: boolean } {
  const { level, clipped } = levelAt(trace, t);
  return clipped ? { lit: 11, clipped: true } : { lit: Math.round(level * 12), clipped: false };
}

export type EventKind = 'patlama' | 'ruzgar' | 'sessiz' | 'odak';

export interface TimeRange {
  bas_ms: number;
  son_ms: number;
}

export interface DefectRange extends TimeRange {
  tur: string;
  guc: number | null;
}

/** The entries of each kind the icons offer, in their fixed order, each sorted by start. */
export function soundEvents(trace: SoundTrace | null, defects: readonly DefectRange[]): [EventKind, TimeRange[]][] {
  const events = Array.isArray(trace?.olaylar) ? (trace!.olaylar as unknown[]) : [];
  const ranges = (kind: string) =>
    events
      .filter(
        (e): e is { tur: string; bas_ms: number; son_ms: number } => !!e && typeof e === 'object' && (e as { tur?: unknown }).tur === kind,
      )
      .map((e) => ({ bas_ms: Number(e.bas_ms), son_ms: Number(e.son_ms) }))
      .filter((r) => Number.isFinite(r.bas_ms) && Number.isFinite(r.son_ms))
      .sort((a, b) => a.bas_ms - b.bas_ms);
  const out: [EventKind, TimeRange[]][] = [];
  for (const kind of ['patlama', 'ruzgar', 'sessiz'] as const) {
    const list = ranges(kind);
    if (list.length) out.push([kind, list]);
  }
  const blur = defects
    .filter((d) => d.tur === 'bulanik' && d.son_ms > d.bas_ms)
    .map((d) => ({ bas_ms: d.bas_ms, son_ms: d.son_ms }))
    .sort((a, b) => a.bas_ms - b.bas_ms);
  if (blur.length) out.push(['odak', blur]);
  return out;
}

/** Where an icon click goes: the next entry more than 0.45 s ahead, else the first, 0.4 s early. */
export function iconSeekTarget(entries: readonly TimeRange[], now: number): number {
  const next = entries.find((e) => e.bas_ms / 1000 > now + 0.45) ?? entries[0];
  return Math.max(0, next.bas_ms / 1000 - 0.4);
}

/** Clip time as m:ss, or h:mm:ss from one hour on, whole seconds. */
export function clipTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export interface SpeechRange {
  bas: number;
  son: number;
}

/** Audible stretches after each speech start, from the trace's power. */
export function speech_ranges_from_trace(trace: SoundTrace | null, startsMs: readonly number[], duration: number): SpeechRange[] {
  let level: ((t: number) => number) | null = null;
  let threshold = 0;
  const data = trace ? trace_samples(trace) : null;
  if (data && duration > 0 && data.samples.length > 0) {
    const per = Math.max(1, Math.round(0.05 / data.step));
    const windows: number[] = [];
    for (let i = 0; i < data.samples.length; i += per) {
      const part = data.samples.slice(i, i + per);
      windows.push(Math.sqrt(part.reduce((sum, s) => sum + s.power * s.power, 0) / part.length));
    }
    const sorted = [...windows].sort((a, b) => a - b);
    threshold = Math.max(0.012, 1.8 * sorted[Math.floor(0.4 * sorted.length)]);
    const span = per * data.step;
    level = (t) => windows[Math.min(windows.length - 1, Math.max(0, Math.floor(t / span)))];
  }
  const starts = startsMs.map((ms) => ms / 1000);
  const out: SpeechRange[] = [];
  starts.forEach((s, i) => {
    let e = Math.min(i + 1 < starts.length ? starts[i + 1] : Infinity, s + 8);
    if (duration > 0) e = Math.min(e, duration);
    if (!(e > s)) return;
    if (!level) {
      out.push({ bas: s, son: Math.min(e, s + 3) });
      return;
    }
    const runs: SpeechRange[] = [];
    let open: number | null = null;
    for (let t = s; t < e; t += 0.05) {
      const loud = level(t) >= threshold;
      if (loud && open === null) open = t;
      if (!loud && open !== null) {
        runs.push({ bas: open, son: t });
        open = null;
      }
    }
    if (open !== null) runs.push({ bas: open, son: e });
    const joined: SpeechRange[] = [];
    for (const r of runs) {
      const prev = joined[joined.length - 1];
      if (prev && r.bas - prev.son < 0.3) prev.son = r.son;
      else joined.push({ ...r });
    }
    const kept = joined.filter((r) => r.son - r.bas >= 0.15);
    if (kept.length) out.push(...kept);
    else out.push({ bas: s, son: Math.min(e, s + 0.4) });
  });
  return out;
}

const toBytes = (v: unknown) => (v instanceof Uint8Array ? v : Uint8Array.from(Array.isArray(v) ? (v as number[]) : []));

/** Traces of the page, newest last, at most 256. */
export const traceCache = new Map<number, SoundTrace>();
const TRACE_CACHE_SIZE = 256;

export function cacheTrace(id: number, trace: SoundTrace) {
  traceCache.delete(id);
  traceCache.set(id, trace);
  while (traceCache.size > TRACE_CACHE_SIZE) traceCache.delete(traceCache.keys().next().value!);
}

export function normalizeTrace(answer: unknown): SoundTrace | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  return {
    sure_ms: Number(a.sure_ms ?? 0),
    adim_ms: Number(a.adim_ms ?? 40),
    ort_db: typeof a.ort_db === 'number' ? a.ort_db : null,
    tepe_db: typeof a.tepe_db === 'number' ? a.tepe_db : null,
    zarf: toBytes(a.zarf),
    olaylar: a.olaylar ?? [],
    dinlenebilir: a.dinlenebilir === true,
    dalga: toBytes(a.dalga),
    dalga_ms: Number(a.dalga_ms ?? 0),
  };
}

/** The viewed clip's trace: cached, fetched, rebuilt once when missing, refreshed on its event. */
export function useSoundTrace(services: PageServices, id: number | null): SoundTrace | null {
  const [held, setHeld] = useState<{ id: number; trace: SoundTrace | null } | null>(null);
  const asked = useRef<number | null>(null);
  useEffect(() => {
    if (id === null) return;
    if (asked.current !== id) asked.current = null;
    let live = true;
    const fetch = () => {
      const cached = traceCache.get(id);
      if (cached) {
        setHeld({ id, trace: cached });
        return;
      }
      services.invoke<unknown>('ses_izi', { id }).then(
        (answer) => {
          if (!live) return;
          const trace = normalizeTrace(answer);
          if (trace && trace.dalga.length > 0) cacheTrace(id, trace);
          if ((!trace || trace.dalga.length === 0) && asked.current !== id) {
            asked.current = id;
            services.invoke('ses_izi_iste', { id }).catch(() => {});
          }
          setHeld({ id, trace });
        },
        () => live && setHeld({ id, trace: null }),
      );
    };
    const stop = services.dinle('ses-izi-hazir', (payload) => {
      if ((payload as { id?: unknown })?.id !== id) return;
      traceCache.delete(id);
      fetch();
    });
    fetch();
    return () => {
      live = false;
      stop();
    };
  }, [services, id]);
  return held && held.id === id ? held.trace : null;
}

/** The viewed clip's defect ranges, refreshed on `defolar-hazir` for it. */
export function useDefects(services: PageServices, id: number | null): DefectRange[] {
  const [held, setHeld] = useState<{ id: number; list: DefectRange[] } | null>(null);
  useEffect(() => {
    if (id === null) return;
    let live = true;
    const fetch = () =>
      services.invoke<unknown>('defolar', { id }).then(
        (answer) => live && setHeld({ id, list: Array.isArray(answer) ? (answer as DefectRange[]) : [] }),
        () => live && setHeld({ id, list: [] }),
      );
    const stop = services.dinle('defolar-hazir', (payload) => {
      if ((payload as { id?: unknown })?.id === id) fetch();
    });
    fetch();
    return () => {
      live = false;
      stop();
    };
  }, [services, id]);
  return held && held.id === id ? held.list : EMPTY;
}
const EMPTY: DefectRange[] = [];

/** Time-line marks: known kinds with a length. */
export function defectMarks(ranges: readonly DefectRange[], kindText: (tur: string) => string) {
  return ranges
    .filter((r) => (r.tur === 'bulanik' || r.tur === 'sarsinti') && r.son_ms > r.bas_ms)
    .map((r) => ({ ...r, ipucu: `${clipTime(r.bas_ms / 1000)}–${clipTime(r.son_ms / 1000)} · ${kindText(r.tur)}` }));
}
