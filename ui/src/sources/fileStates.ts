import { useEffect, useMemo, useRef, useState } from 'react';
import type { PageServices } from '../bridge/services';
import { updateFacts } from '../notices/store';
import type { ClipRow } from '../app/library';

/** The page asks about at most this many rows at a time, centred on the cursor. */
export const FILE_STATE_WINDOW = 400;
/** A changed missing flag is counted again this long after the event, so a burst is counted once. */
export const MISSING_RECOUNT_MS = 800;

/** The [start, end) of the rows to ask about: all of them when there are no more than `size`. */
export function stateWindow(count: number, cursor: number, size = FILE_STATE_WINDOW): [number, number] {
  if (count <= size) return [0, count];
  const at = Math.min(Math.max(0, cursor), count - 1);
  const start = Math.min(Math.max(0, at - Math.floor(size / 2)), count - size);
  return [start, start + size];
}

/** The flags a row carries about its file; the listing names the offline one `offline`. */
export interface FileFlags {
  kayip?: boolean;
  offline?: boolean;
  erisilemiyor?: boolean;
}

/** One entry of `dosya_hali` or of the `dosya-hali` event. */
export interface FileState {
  id: number;
  kayip: boolean;
  cevrimdisi: boolean;
  erisilemiyor: boolean;
}

export function normalizeFileStates(v: unknown): FileState[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((e) => {
    const r = (e ?? {}) as Record<string, unknown>;
    if (typeof r.id !== 'number' || !Number.isInteger(r.id)) return [];
    return [{ id: r.id, kayip: r.kayip === true, cevrimdisi: r.cevrimdisi === true, erisilemiyor: r.erisilemiyor === true }];
  });
}

/** The message key of the mark a card shows for its file, or null when the file is fine. */
export function fileStateKey(row: ClipRow): string | null {
  if (row.kayip === true) return 'file_state.kayip';
  if (row.offline === true) return 'file_state.offline';
  if (row.erisilemiyor === true) return 'file_state.erisilemiyor';
  return null;
}

type Schedule = (fn: () => void, ms: number) => unknown;
type Cancel = (handle: unknown) => void;

/**
 * Keeps the file states of the listed rows: asks `dosya_hali` about the rows
 * around the cursor (never twice at once for the same id), takes the
 * lost-file tracker's events, and counts the missing files again shortly
 * after an event changed whether a file is missing.
 */
export class FileStateTracker {
  private states = new Map<number, FileFlags>();
  private asking = new Set<number>();
  private recount: unknown = null;

  constructor(
    private readonly services: PageServices,
    private readonly onChange: () => void,
    private readonly schedule: Schedule = (fn, ms) => setTimeout(fn, ms),
    private readonly cancel: Cancel = (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  ) {}

  /** A fresh listing carries its own flags; what was learnt before is dropped. */
  forget() {
    this.states.clear();
  }

  flagsOf(id: number): FileFlags | undefined {
    return this.states.get(id);
  }

  merge(rows: ClipRow[]): ClipRow[] {
    if (this.states.size === 0) return rows;
    return rows.map((row) => {
      const flags = this.states.get(row.id);
      return flags ? { ...row, ...flags } : row;
    });
  }

  ask(rows: readonly ClipRow[], cursor: number): Promise<void> {
    const [start, end] = stateWindow(rows.length, cursor);
    const ids = rows
      .slice(start, end)
      .map((r) => r.id)
      .filter((id) => !this.asking.has(id));
    if (ids.length === 0) return Promise.resolve();
    for (const id of ids) this.asking.add(id);
    return this.services
      .invoke<unknown>('dosya_hali', { ids })
      .then(
        (answer) => {
          for (const s of normalizeFileStates(answer))
            this.states.set(s.id, { kayip: s.kayip, offline: s.cevrimdisi, erisilemiyor: s.erisilemiyor });
          this.onChange();
        },
        () => {},
      )
      .finally(() => {
        for (const id of ids) this.asking.delete(id);
      });
  }

  /** The tracker's event: missing and unreadable flags only, the listing tells what is offline. */
  takeEvent(payload: unknown, rowOf: (id: number) => ClipRow | undefined) {
    const states = normalizeFileStates(payload);
    if (states.length === 0) return;
    let missingChanged = false;
    for (const s of states) {
      const before = this.states.get(s.id)?.kayip ?? rowOf(s.id)?.kayip === true;
      if (before !== s.kayip) missingChanged = true;
      this.states.set(s.id, { ...this.states.get(s.id), kayip: s.kayip, erisilemiyor: s.erisilemiyor });
    }
    this.onChange();
    if (missingChanged) this.recountMissing();
  }

  private recountMissing() {
    if (this.recount !== null) this.cancel(this.recount);
    this.recount = this.schedule(() => {
      this.recount = null;
      countMissing(this.services);
    }, MISSING_RECOUNT_MS);
  }

  stop() {
    if (this.recount !== null) this.cancel(this.recount);
    this.recount = null;
  }
}

/** Counts the missing files; a count above 0 raises the missing-files notice. */
export function countMissing(services: PageServices): Promise<void> {
  return services.invoke<unknown>('missing_count').then(
    (v) => {
      if (typeof v === 'number' && Number.isFinite(v)) updateFacts({ volumesKnown: true, missingCount: v });
    },
    () => {},
  );
}

/**
 * The listed rows with what is known about their files: asked after each
 * list and whenever the window gains focus, and kept current by the events.
 */
export function useFileStates(services: PageServices, rows: ClipRow[] | undefined, cursor: number): ClipRow[] {
  const [revision, setRevision] = useState(0);
  const tracker = useMemo(() => new FileStateTracker(services, () => setRevision((n) => n + 1)), [services]);
  const live = useRef({ rows: rows ?? [], cursor });
  live.current = { rows: rows ?? [], cursor };

  useEffect(() => {
    tracker.forget();
    if (rows && rows.length > 0) tracker.ask(rows, live.current.cursor);
  }, [tracker, rows]);

  useEffect(() => {
    const onFocus = () => tracker.ask(live.current.rows, live.current.cursor);
    window.addEventListener('focus', onFocus);
    const stop = services.dinle('dosya-hali', (payload) => tracker.takeEvent(payload, (id) => live.current.rows.find((r) => r.id === id)));
    return () => {
      window.removeEventListener('focus', onFocus);
      stop();
      tracker.stop();
    };
  }, [services, tracker]);

  // `revision` stands for what the tracker learnt since the rows came
  return useMemo(() => tracker.merge(rows ?? []), [tracker, rows, revision]);
}
