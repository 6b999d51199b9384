import type { ClipRow } from '../app/library';
import { canHover, hoverBytes } from './cardMedia';

export const HOVER_DELAY_MS = 120;

/** The answer of a command the backend does not have yet. */
export function notBuilt(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes('"error.backend.not_built"');
}

type Invoke = (command: string, args?: object) => Promise<unknown>;

export interface HoverRequest {
  yol: string;
  sureSn: number;
  oran: number;
}

/**
 * The real frame under the pointer while it moves over one card. The first
 * request goes 120 ms after the pointer came in; at most one is in flight,
 * and a newer position replaces the one waiting behind it. Leaving the card
 * releases the decoder and drops every answer still on its way.
 */
export class HoverFrames {
  private clip: { yol: string; sureSn: number } | null = null;
  private generation = 0;
  private started = false;
  private inFlight = false;
  private waiting: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private url: string | null = null;
  // a backend without hover frames answers not_built; asking again would only repeat it
  private unavailable = false;

  private onFrame: (url: string | null) => void = () => {};

  constructor(
    private readonly invoke: Invoke,
    private readonly delayMs = HOVER_DELAY_MS,
  ) {}

  /** Frames go to the one listener given last; the returned function removes it. */
  listen(onFrame: (url: string | null) => void): () => void {
    this.onFrame = onFrame;
    return () => {
      if (this.onFrame === onFrame) this.onFrame = () => {};
    };
  }

  enter(row: ClipRow, oran: number) {
    this.leave();
    if (this.unavailable || !canHover(row)) return;
    this.clip = { yol: String(row.path), sureSn: Number(row.duration_ms) / 1000 };
    this.waiting = oran;
    const generation = ++this.generation;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (generation !== this.generation) return;
      this.started = true;
      this.pump();
    }, this.delayMs);
  }

  move(oran: number) {
    if (!this.clip) return;
    this.waiting = oran;
    if (this.started) this.pump();
  }

  leave() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const hovered = this.clip !== null;
    this.clip = null;
    this.started = false;
    this.waiting = null;
    this.generation++;
    this.showUrl(null);
    if (hovered) this.invoke('hover_kare_birak').catch(() => {});
  }

  private pump() {
    if (this.inFlight || this.waiting === null || !this.clip) return;
    const request: HoverRequest = { ...this.clip, oran: this.waiting };
    this.waiting = null;
    this.inFlight = true;
    const generation = this.generation;
    this.invoke('hover_kare', request).then(
      (answer) => {
        this.inFlight = false;
        if (generation !== this.generation) return this.pump();
        const bytes = hoverBytes(answer);
        // an empty answer (superseded, no frame) keeps what is shown
        if (bytes) this.showUrl(URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/jpeg' })));
        this.pump();
      },
      (error) => {
        this.inFlight = false;
        if (notBuilt(error)) {
          this.unavailable = true;
          return;
        }
        this.pump();
      },
    );
  }

  private showUrl(url: string | null) {
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = url;
    this.onFrame(url);
  }
}
