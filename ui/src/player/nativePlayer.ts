import type { PageServices } from '../bridge/services';
import type { ParsedCube } from './lut';

export type Surface = 'Space' | 'Lenvor';

/** The native player is used unless the setting says "0". */
export const nativeWanted = (setting: unknown) => setting === null || setting === undefined || setting === '' || setting === '1';

let openNumber = 0;
let latestOpen = 0;

export interface NativeHooks {
  /** The native player was given up for this opening: show the web video. */
  fallback(reason: string): void;
  ready(sure: number): void;
  time(an: number, oynuyor: boolean): void;
  muted(): boolean;
  loop(): boolean;
  fill(): boolean;
  lut(): ParsedCube | null;
  /** Whether the page could show a picture now (visible, focused, active). */
  attentive(): boolean;
}

export const lutPayload = (cube: ParsedCube | null) =>
  cube ? { boyut: cube.boyut, veri: Array.from(cube.veri), alt: [...cube.alt], ust: [...cube.ust] } : null;

/**
 * One player screen's use of the native player: every command through one
 * chain in order, events of other openings ignored, the web video taking
 * over when no picture came 5 s after the opening.
 */
export class NativeSession {
  private chain: Promise<unknown> = Promise.resolve();
  acilis = 0;
  private readySeen = false;
  private picture = false;
  private failed = false;
  private closed = false;
  private nativeClosed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private diagnostics: ReturnType<typeof setInterval> | null = null;
  private lastDropped: number | null = null;
  private stops: (() => void)[] = [];
  sure = 0;
  private lastAn = 0;
  private lastAnWall = 0;
  playing = false;

  constructor(
    private services: PageServices,
    private yuzey: Surface,
    private hooks: NativeHooks,
    private wait = (fn: () => void, ms: number) => setTimeout(fn, ms),
  ) {
    this.stops.push(
      services.dinle('yerel-an', (p) => this.onTime(p)),
      services.dinle('yerel-hazir', (p) => this.onReady(p)),
      services.dinle('yerel-hata', (p) => this.onError(p)),
    );
  }

  /** Sends one command after every command sent before it; a failure gives the player up. */
  send(command: string, args: object = {}): Promise<unknown> {
    const mine = this.acilis;
    const run = this.chain.then(() => this.services.invoke(command, args));
    this.chain = run.catch(() => {});
    return run.catch((error) => {
      if (mine === this.acilis) this.giveUp(command === 'yerel_komut' ? String((args as { tur?: unknown }).tur ?? command) : command);
      throw error;
    });
  }

  private quiet(command: string, args: object = {}) {
    this.send(command, args).catch(() => {});
  }

  open(yol: string, neighbours: string[], transition?: { gecisYon: number; hareketAz: boolean }) {
    this.acilis = ++openNumber;
    latestOpen = this.acilis;
    this.readySeen = false;
    this.picture = false;
    this.failed = false;
    this.closed = false;
    this.nativeClosed = false;
    this.sure = 0;
    this.quiet('yerel_ac', { yol, acilis: this.acilis, x: 0, y: 0, w: 0, h: 0, ...(transition ?? {}) });
    const yollar = [...new Set(neighbours)].filter((p) => p !== yol).slice(0, 2);
    this.quiet('yerel_hazirla', { yollar });
    this.watchPicture();
  }

  private watchPicture() {
    if (this.timer) clearTimeout(this.timer);
    const mine = this.acilis;
    this.timer = this.wait(() => {
      if (mine !== this.acilis || this.picture || this.failed || this.closed) return;
      if (!this.hooks.attentive()) return this.watchPicture();
      this.giveUp('goruntu');
    }, 5000);
  }

  private giveUp(reason: string) {
    if (this.failed) return;
    this.failed = true;
    this.stopDiagnostics();
    this.hooks.fallback(reason);
    // the web video plays now: the native player must not go on under it
    this.closeNative();
  }

  private closeNative() {
    if (this.nativeClosed || this.acilis <= 0 || this.acilis !== latestOpen) return;
    this.nativeClosed = true;
    this.services.invoke('yerel_kapat', {}).catch(() => {});
  }

  get usable() {
    return !this.failed && !this.closed;
  }

  private mine(payload: unknown): payload is Record<string, unknown> {
    return (
      !!payload &&
      typeof payload === 'object' &&
      (payload as { acilis?: unknown }).acilis === this.acilis &&
      this.acilis > 0 &&
      !this.closed
    );
  }

  private onReady(payload: unknown) {
    if (!this.mine(payload)) return;
    if (payload.goruntu_hazir === true) this.picture = true;
    if (this.readySeen) return;
    this.readySeen = true;
    this.send('yerel_durum')
      .then((snapshot) => {
        const sure = Number((snapshot as { sure?: unknown })?.sure ?? 0);
        this.sure = Number.isFinite(sure) ? sure : 0;
        this.hooks.ready(this.sure);
      })
      .catch(() => {});
    this.quiet('yerel_komut', { tur: 'doldur', deger: this.hooks.fill() ? 1 : 0 });
    this.quiet('yerel_komut', { tur: 'hdr', deger: this.yuzey === 'Space' ? 1 : 0 });
    this.quiet('yerel_komut', { tur: 'ses', deger: this.hooks.muted() ? 0 : 1 });
    this.quiet('yerel_komut', { tur: 'dongu', deger: this.hooks.loop() ? 1 : 0 });
    this.sendLut();
    this.startDiagnostics();
  }

  sendLut() {
    if (!this.readySeen || !this.usable) return;
    this.quiet('yerel_komut', { tur: 'lut', lut: lutPayload(this.hooks.lut()) });
  }

  private onTime(payload: unknown) {
    if (!this.mine(payload)) return;
    if (payload.goruntu_hazir === true) this.picture = true;
    const an = Number(payload.an);
    if (Number.isFinite(an)) {
      this.lastAn = an;
      this.lastAnWall = performance.now();
    }
    this.playing = payload.oynuyor === true;
    this.hooks.time(this.lastAn, this.playing);
  }

  /** The position between two time events: moved on by the time elapsed, capped at the length. */
  position(): number {
    if (!this.playing) return this.lastAn;
    const moved = this.lastAn + (performance.now() - this.lastAnWall) / 1000;
    return this.sure > 0 ? Math.min(this.sure, moved) : moved;
  }

  private onError(payload: unknown) {
    if (!this.mine(payload)) return;
    this.giveUp('yerel-hata');
  }

  private startDiagnostics() {
    this.stopDiagnostics();
    this.diagnostics = setInterval(() => {
      if (typeof document !== 'undefined' && document.visibilityState !== 'visible') return;
      this.send('yerel_durum')
        .then((snapshot) => {
          const dropped = (snapshot as { dusen_kare?: unknown })?.dusen_kare;
          if (typeof dropped !== 'number') return;
          if (this.lastDropped !== null && dropped > this.lastDropped) {
            this.services
              .invoke('on_yuz_olcumu', { satir: `yerel oynatıcı · düşen kare +${dropped - this.lastDropped} (${dropped})` })
              .catch(() => {});
          }
          this.lastDropped = dropped;
        })
        .catch(() => {});
    }, 1000);
  }

  private stopDiagnostics() {
    if (this.diagnostics) clearInterval(this.diagnostics);
    this.diagnostics = null;
  }

  /** The player screen closes: close the native player when this opening is still the latest. */
  close() {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    this.stopDiagnostics();
    for (const stop of this.stops) stop();
    this.stops = [];
    this.closeNative();
  }
}
