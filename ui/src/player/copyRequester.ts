import type { PageServices } from '../bridge/services';
import type { ClipRow } from '../app/library';

/** The page's heavy rule: the catalogue's word decides alone, else picture size or bit rate. */
export function isHeavy(row: ClipRow | null | undefined): boolean {
  if (!row) return false;
  if ('oynatma' in row && row.oynatma !== undefined && row.oynatma !== null) return row.oynatma === 'yalniz_kopya';
  const w = Number(row.width ?? 0);
  const h = Number(row.height ?? 0);
  if (w * h > 9_953_280) return true;
  const size = Number(row.size ?? 0);
  const duration = Number(row.duration_ms ?? 0);
  return (size * 8000) / Math.max(1000, Number.isFinite(duration) ? duration : 0) > 250_000_000;
}

export const isHeadCopy = (path: string) => path.endsWith('.bas.mp4');

export interface CopyRequestOptions {
  sessiz?: boolean;
  erteleEkrandayken?: boolean;
  yenile?: boolean;
}

/** What the requester needs of the page around it. */
export interface CopyRequesterHooks {
  /** The clip the player shows now, or null. */
  shown(): number | null;
  heavy(id: number): boolean;
  /** Hands a playable path to the player of the clip shown. */
  play(id: number, path: string): void;
  /** A failure of a visible request, for the clip shown. */
  report(id: number, error: unknown): void;
  /** A failure of a silent request, shown beside the clip only (null clears it). */
  silentError(id: number, error: unknown): void;
  /** Asks the clip's file state after a failure. */
  fileState(id: number): void;
}

interface Call {
  yenile: boolean;
  abandoned: boolean;
  answer: Promise<string>;
}

type Early = { path: string } | { error: unknown };

/**
 * One requester for the clip list: at most one `ensure_proxy` per clip in
 * flight, shared by the visible and silent requests for it, and the events
 * that finish head copies.
 */
export class CopyRequester {
  private calls = new Map<number, Call>();
  private visible = new Set<number>();
  private completing = new Set<number>();
  private early = new Map<number, Early>();
  private silent = new Set<number>();
  private deferred = new Map<number, boolean>();
  private onScreen: number | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private services: PageServices,
    private hooks: CopyRequesterHooks,
  ) {}

  /** Busy: a visible request for the clip is in flight. */
  mesgul(id: number): boolean {
    return this.visible.has(id);
  }

  /** Completing: answered with a head copy, the full copy awaited. */
  tamamlaniyor(id: number): boolean {
    return this.completing.has(id);
  }

  deferredFor(id: number): boolean | undefined {
    return this.deferred.get(id);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed() {
    for (const l of [...this.listeners]) l();
  }

  kopyaIste(id: number, options: CopyRequestOptions = {}) {
    const silent = !!options.sessiz;
    const yenile = !!options.yenile;
    if (silent && options.erteleEkrandayken && id === this.onScreen && this.hooks.heavy(id)) {
      this.deferred.set(id, (this.deferred.get(id) ?? false) || yenile);
      return;
    }
    if (silent) this.silent.add(id);
    else {
      if (this.visible.has(id)) return;
      this.visible.add(id);
      this.changed();
    }
    let call = this.calls.get(id);
    if (!call) {
      const made: Call = {
        yenile,
        abandoned: false,
        answer: this.services.invoke<string>('ensure_proxy', yenile ? { id, yenile: true } : { id }),
      };
      const forget = () => {
        if (this.calls.get(id) === made) this.calls.delete(id);
      };
      made.answer.then(forget, forget);
      this.calls.set(id, made);
      call = made;
    }
    const mine = call;
    mine.answer
      .then(
        (path) => {
          if (mine.abandoned) return;
          if (silent) {
            if (typeof path === 'string' && !isHeadCopy(path) && path.includes('-v3')) this.silent.delete(id);
            return;
          }
          const early = this.early.get(id);
          this.early.delete(id);
          if (early && 'error' in early) {
            if (this.hooks.shown() === id) this.hooks.report(id, early.error);
          } else {
            if (this.hooks.shown() === id) this.hooks.play(id, early ? early.path : path);
            if (!early && typeof path === 'string' && isHeadCopy(path)) this.completing.add(id);
          }
        },
        (error) => {
          if (mine.abandoned) return;
          if (silent) this.hooks.silentError(id, error);
          else if (this.hooks.shown() === id) this.hooks.report(id, error);
          this.hooks.fileState(id);
        },
      )
      .finally(() => {
        if (silent || mine.abandoned) return;
        this.visible.delete(id);
        this.changed();
      });
  }

  /** `proxy-ready`: the full copy exists. */
  tamKopyaHazir(id: number, path: string) {
    this.silent.delete(id);
    if (this.completing.delete(id)) {
      if (this.hooks.shown() === id) this.hooks.play(id, path);
      this.changed();
    } else if (this.visible.has(id)) {
      this.early.set(id, { path });
    }
  }

  /** `proxy-failed`: the full copy could not be made. */
  tamKopyaBasarisiz(id: number, error: unknown) {
    if (this.silent.delete(id)) {
      this.hooks.silentError(id, error);
      this.hooks.fileState(id);
    }
    if (this.completing.delete(id)) {
      if (this.hooks.shown() === id) this.hooks.report(id, error);
      this.changed();
    } else if (this.visible.has(id)) {
      this.early.set(id, { error });
    }
  }

  /** The clip shown was left: stop its copy when somebody waits for it. */
  kopyaIptal(id: number) {
    if (!this.visible.has(id) && !this.completing.has(id)) return;
    const call = this.calls.get(id);
    if (call) call.abandoned = true;
    this.calls.delete(id);
    this.visible.delete(id);
    this.completing.delete(id);
    this.early.delete(id);
    this.silent.delete(id);
    this.deferred.delete(id);
    this.cancel(id);
    this.changed();
  }

  /** The clip on screen changed: issue deferred requests elsewhere, hold back the heavy one here. */
  ekrandakiDegisti(id: number | null) {
    this.onScreen = id;
    for (const [other, yenile] of [...this.deferred]) {
      if (other === id) continue;
      this.deferred.delete(other);
      this.kopyaIste(other, { sessiz: true, yenile });
    }
    if (id === null || !this.hooks.heavy(id)) return;
    const call = this.calls.get(id);
    if (!call || !this.silent.has(id) || this.visible.has(id) || this.completing.has(id)) return;
    call.abandoned = true;
    this.calls.delete(id);
    this.silent.delete(id);
    this.deferred.set(id, (this.deferred.get(id) ?? false) || call.yenile);
    this.cancel(id);
  }

  private cancel(id: number) {
    this.services.invoke('cancel_proxy', { id }).catch(() => {});
  }
}
