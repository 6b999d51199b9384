import type { PageServices } from '../bridge/services';
import { num, rowsWithPath } from './read';

/** One source of the import screen as `mounted_volumes` lists it. */
export interface SourceRow {
  yol: string;
  ad: string;
  tur: string;
  kapasite: number;
  bos: number;
  video: number;
  video_bayt: number;
  klasor: number;
  taranmadi: boolean;
  bilinen: boolean;
  bagli: boolean;
  dosya_sistemi: string | null;
  acilis: boolean;
  /** The volume stopped answering (its reader hangs): it is not looked at until it answers. */
  yanit_vermiyor: boolean;
}

export type PhoneMarker = 'kilitli' | 'okunuyor' | 'link-kapali' | 'ptp';
const MARKERS: PhoneMarker[] = ['kilitli', 'okunuyor', 'link-kapali', 'ptp'];

export const SOURCE_POLL_MS = 4000;

export function readSourceRows(raw: unknown): SourceRow[] {
  return rowsWithPath(raw).map((r) => ({
    yol: r.yol as string,
    ad: typeof r.ad === 'string' ? r.ad : '',
    tur: typeof r.tur === 'string' ? r.tur : 'disk',
    kapasite: num(r.kapasite),
    bos: num(r.bos),
    video: num(r.video),
    video_bayt: num(r.video_bayt),
    klasor: num(r.klasor),
    taranmadi: r.taranmadi === true,
    bilinen: r.bilinen === true,
    bagli: r.bagli !== false,
    dosya_sistemi: typeof r.dosya_sistemi === 'string' ? r.dosya_sistemi : null,
    acilis: r.acilis === true,
    yanit_vermiyor: r.yanit_vermiyor === true,
  }));
}

/** The state a phone's path ends in, if any ("iphone:ID#kilitli"). */
export function phoneMarker(yol: string): PhoneMarker | null {
  const at = yol.lastIndexOf('#');
  if (at < 0) return null;
  const word = yol.slice(at + 1) as PhoneMarker;
  return MARKERS.includes(word) ? word : null;
}

export const isPhone = (row: Pick<SourceRow, 'tur' | 'yol'>) => row.tur === 'telefon' || row.yol.startsWith('iphone:');
export const isAndroid = (row: Pick<SourceRow, 'dosya_sistemi'>) => row.dosya_sistemi === 'android';

/** A phone can be browsed only without a marker; an unplugged volume not at all. */
export function canBrowse(row: SourceRow): boolean {
  return row.bagli && phoneMarker(row.yol) === null;
}

/** What decides a re-render: the (`yol`, `bagli`, answering) triples in their order. */
export function sourcePairs(rows: SourceRow[]): string {
  return JSON.stringify(rows.map((r) => (r.yanit_vermiyor ? [r.yol, r.bagli, false] : [r.yol, r.bagli])));
}

export interface SourcePollerHooks {
  onRows(rows: SourceRow[]): void;
  onError?(error: unknown): void;
  /** Visible and focused: only then does the list refresh on its own. */
  active(): boolean;
}

/**
 * Asks `mounted_volumes` when the screen opens, then every 4 s while the
 * window is visible and focused; hands rows over only when the pairs changed.
 */
export class SourcePoller {
  private timer: ReturnType<typeof setInterval> | null = null;
  private last: string | null = null;
  private inFlight = false;
  private stopped = false;

  constructor(
    private readonly services: PageServices,
    private readonly hooks: SourcePollerHooks,
    private readonly period = SOURCE_POLL_MS,
  ) {}

  start() {
    this.stopped = false;
    this.ask();
    this.timer = setInterval(() => {
      if (this.hooks.active()) this.ask();
    }, this.period);
  }

  /** Asks now, whatever the window's state (the user came back to it). */
  ask() {
    if (this.stopped || this.inFlight) return;
    this.inFlight = true;
    this.services.invoke('mounted_volumes').then(
      (raw) => {
        this.inFlight = false;
        if (this.stopped) return;
        const rows = readSourceRows(raw);
        const pairs = sourcePairs(rows);
        if (pairs === this.last) return;
        this.last = pairs;
        this.hooks.onRows(rows);
      },
      (error) => {
        this.inFlight = false;
        if (!this.stopped) this.hooks.onError?.(error);
      },
    );
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

/** Runs at most `limit` tasks at once, the others in the order they came. */
export class Limiter {
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(private readonly limit: number) {}

  run<T>(task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.running++;
        task()
          .then(resolve, reject)
          .finally(() => {
            this.running--;
            this.waiting.shift()?.();
          });
      };
      if (this.running < this.limit) start();
      else this.waiting.push(start);
    });
  }
}
