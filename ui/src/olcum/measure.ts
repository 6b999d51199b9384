import type { PageServices } from '../bridge/services';

const MAX_WAITING_SAMPLES = 200;
const SEND_AFTER_MS = 60_000;
const FREEZE_TICK_MS = 250;
const FREEZE_REPORT_MS = 1000;
const ACTIVITY_EVERY_MS = 5000;
const STACK_LIMIT = 4000;

/** Fixed labels that open the crash records of the page. */
export const SCRIPT_ERROR_LABEL = 'JS Hatası';
export const REJECTION_LABEL = 'Yakalanmamış Promise Hatası';

type Invoke = PageServices['invoke'];

export interface MeasureEnv {
  invoke: Invoke;
  insideApp(): boolean;
  now(): number;
  visible(): boolean;
}

/**
 * What the page measures about itself and sends to the logic. Every send
 * ignores its own failure: measuring never disturbs the user.
 */
export class PageMeasurements {
  private milestones: [string, number][] = [];
  private samples: [string, number][] = [];
  private counters = new Map<string, number>();
  private sendTimer: ReturnType<typeof setTimeout> | null = null;
  private freezeTimer: ReturnType<typeof setInterval> | null = null;
  private lastActivity = -Infinity;

  constructor(private readonly env: MeasureEnv) {}

  private quiet(command: string, args?: object) {
    try {
      this.env.invoke(command, args).catch(() => {});
    } catch {
      // a bridge that throws is ignored as well
    }
  }

  markMilestone(name: string) {
    if (this.milestones.some(([n]) => n === name)) return;
    this.milestones.push([name, this.env.now()]);
  }

  milestoneTexts(): string[] {
    return this.milestones.map(([name, ms]) => `${name} ${Math.round(ms)}ms`);
  }

  sample(name: string, ms: unknown) {
    if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return;
    if (this.samples.length >= MAX_WAITING_SAMPLES) return;
    this.samples.push([name, Math.round(ms)]);
    this.schedule();
  }

  count(name: string, by = 1) {
    this.counters.set(name, (this.counters.get(name) ?? 0) + by);
    this.schedule();
  }

  private schedule() {
    if (this.sendTimer !== null) return;
    this.sendTimer = setTimeout(() => {
      this.sendTimer = null;
      this.flush();
    }, SEND_AFTER_MS);
  }

  /** Sends everything waiting in one list and empties it. */
  flush() {
    const list: [string, number][] = [...this.samples, ...this.counters.entries()];
    this.samples = [];
    this.counters.clear();
    if (list.length > 0 && this.env.insideApp()) this.quiet('alpha_on_yuz_sayaclari', { sayaclar: list });
  }

  reportPageFailure(bolge: string, mesaj: string, yigin: string) {
    this.quiet('on_yuz_cokmesi', { bolge, mesaj, yigin: yigin.slice(0, STACK_LIMIT) });
  }

  private saveCrash(metin: string, gunluk_ozeti: string) {
    this.quiet('save_crash_report', { payload: { tur: 'crash', metin, surum: '', macos_surumu: '', gunluk_ozeti } });
  }

  /** A promise rejected with nobody to handle it. */
  onUnhandledRejection(reason: unknown) {
    const message =
      reason instanceof Error
        ? reason.message
        : reason && typeof reason === 'object' && 'message' in reason
          ? String((reason as { message: unknown }).message)
          : String(reason);
    const stack =
      reason instanceof Error
        ? (reason.stack ?? '')
        : reason && typeof reason === 'object' && 'stack' in reason
          ? String((reason as { stack: unknown }).stack ?? '')
          : '';
    this.reportPageFailure('yakalanmayan söz', message, stack);
    this.saveCrash(`${REJECTION_LABEL}: ${message}`, stack);
  }

  /** An uncaught script error of the page. */
  onPageError(event: { message?: string; filename?: string; lineno?: number; colno?: number; error?: unknown }) {
    const error = event.error;
    const stack = error instanceof Error ? (error.stack ?? '') : '';
    const where = [event.filename ?? '', event.lineno ?? 0, event.colno ?? 0].join(':');
    this.saveCrash(`${SCRIPT_ERROR_LABEL}: ${event.message || 'Bilinmeyen hata'}`, `${where}\n${stack}`);
    if (error !== undefined && error !== null) {
      const message = error instanceof Error ? error.message : event.message || String(error);
      this.reportPageFailure('pencere', message, stack);
    }
  }

  /** The user-activity ping, at most once every five seconds. */
  activity() {
    const now = this.env.now();
    if (now - this.lastActivity < ACTIVITY_EVERY_MS) return;
    this.lastActivity = now;
    this.quiet('kullanici_etkilesimi');
  }

  /** Notices the timer running late by a second or more while the page is visible. */
  startFreezeWatcher() {
    if (this.freezeTimer !== null) return;
    let last = this.env.now();
    this.freezeTimer = setInterval(() => {
      const now = this.env.now();
      const extra = now - last - FREEZE_TICK_MS;
      last = now;
      if (extra >= FREEZE_REPORT_MS && this.env.visible()) this.sample('donma_ms', extra);
    }, FREEZE_TICK_MS);
  }

  stop() {
    if (this.freezeTimer !== null) clearInterval(this.freezeTimer);
    if (this.sendTimer !== null) clearTimeout(this.sendTimer);
    this.freezeTimer = this.sendTimer = null;
  }

  /** The start timing line, sent once when the page is ready. */
  sendStartLine(t: StartTimes) {
    const ms = (v: number | undefined) => (v === undefined || !Number.isFinite(v) ? null : `${Math.round(v)}ms`);
    const parts: string[] = [];
    if (t.originWallMs !== undefined) {
      const d = new Date(t.originWallMs);
      const two = (n: number) => String(n).padStart(2, '0');
      parts.push(`gezinme ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`);
    }
    for (const [label, value] of [
      ['html', t.responseEnd],
      ['dom', t.domReady],
      ['modül', t.moduleStart],
      ['ilk kare', t.firstPaint],
    ] as const) {
      const text = ms(value);
      if (text) parts.push(`${label} ${text}`);
    }
    parts.push(...this.milestoneTexts());
    const ready = ms(t.ready);
    if (ready) parts.push(`hazır ${ready}`);
    this.quiet('on_yuz_olcumu', { satir: parts.join(' · ') });
    this.sample('katalog_acilis_ms', t.ready);
    this.startFreezeWatcher();
  }
}

export interface StartTimes {
  originWallMs?: number;
  responseEnd?: number;
  domReady?: number;
  moduleStart?: number;
  firstPaint?: number;
  ready: number;
}

/** Reads the browser's own timings of this load. */
export function browserStartTimes(moduleStart: number, firstPaint: number, ready: number): StartTimes {
  const nav = performance.getEntriesByType?.('navigation')[0] as PerformanceNavigationTiming | undefined;
  return {
    originWallMs: performance.timeOrigin,
    responseEnd: nav?.responseEnd || undefined,
    domReady: nav?.domContentLoadedEventEnd || undefined,
    moduleStart,
    firstPaint: firstPaint || undefined,
    ready,
  };
}

const ACTIVITY_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel'] as const;

/** Listens for failures and activity anywhere in the window; returns the stop function. */
export function installPageWatchers(m: PageMeasurements, target: Window = window): () => void {
  const onRejection = (e: PromiseRejectionEvent) => m.onUnhandledRejection(e.reason);
  const onError = (e: ErrorEvent) => m.onPageError(e);
  const onActivity = () => m.activity();
  target.addEventListener('unhandledrejection', onRejection);
  target.addEventListener('error', onError);
  for (const name of ACTIVITY_EVENTS) target.addEventListener(name, onActivity, { passive: true, capture: true });
  m.activity();
  return () => {
    target.removeEventListener('unhandledrejection', onRejection);
    target.removeEventListener('error', onError);
    for (const name of ACTIVITY_EVENTS) target.removeEventListener(name, onActivity, { capture: true });
  };
}
