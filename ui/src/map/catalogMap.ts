import type { PageServices } from '../bridge/services';
import { singleFlight } from '../bridge/flow';

export interface MapPoint {
  id: number;
  state: string | null;
  in_col: number;
  cozuldu: boolean;
  teslim: boolean;
  onizleme: boolean;
  goruntu: boolean;
  konusma: boolean;
  yazi: boolean;
}

export type PointKind = 'maybe' | 'reject' | 'kept' | 'undecided';

/** How a point is drawn: maybe and reject as they are, a clip in a folder as kept, the rest undecided. */
export function pointKind(p: MapPoint): PointKind {
  if (p.state === 'maybe' || p.state === 'reject') return p.state;
  return p.in_col > 0 ? 'kept' : 'undecided';
}

/** The flag a running job fills, by its progress phase; none for other work. */
export function phaseFlag(phase: string | null | undefined): keyof MapPoint | null {
  const name = (phase ?? '').split(':')[0];
  return ({ thumbs: 'onizleme', visual: 'goruntu', speech: 'konusma', ocr: 'yazi' } as const)[name as 'thumbs'] ?? null;
}

function readPoint(v: unknown): MapPoint | null {
  if (!v || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  if (typeof p.id !== 'number') return null;
  const flag = (k: string) => p[k] === true;
  return {
    id: p.id,
    state: typeof p.state === 'string' ? p.state : null,
    in_col: typeof p.in_col === 'number' ? p.in_col : 0,
    cozuldu: flag('cozuldu'),
    teslim: flag('teslim'),
    onizleme: flag('onizleme'),
    goruntu: flag('goruntu'),
    konusma: flag('konusma'),
    yazi: flag('yazi'),
  };
}

/**
 * Keeps the library map: sends the last change key so an unchanged
 * catalogue costs nothing, runs one call at a time and repeats once when
 * asked meanwhile.
 */
export class CatalogMapReader {
  private key: string | null = null;
  points: MapPoint[] = [];
  readonly refresh: () => Promise<void>;

  constructor(
    private services: PageServices,
    private view: () => { sort: string; dir: string },
    private onPoints: (points: MapPoint[]) => void,
  ) {
    this.refresh = singleFlight(() => this.read());
  }

  /** Local edits not yet stored: folded into the points, and the key forgotten so the next call reads all. */
  fold(ids: readonly number[], change: Partial<MapPoint>) {
    const set = new Set(ids);
    this.points = this.points.map((p) => (set.has(p.id) ? { ...p, ...change } : p));
    this.key = null;
    this.onPoints(this.points);
  }

  private async read() {
    const { sort, dir } = this.view();
    const answer = await this.services.invoke<{ anahtar?: unknown; degismedi?: unknown; noktalar?: unknown }>('catalog_map', {
      sort,
      dir,
      onceki: this.key,
    });
    if (!answer || typeof answer !== 'object') return;
    if (answer.degismedi === true && this.key !== null) return;
    this.key = typeof answer.anahtar === 'string' ? answer.anahtar : null;
    this.points = Array.isArray(answer.noktalar) ? answer.noktalar.map(readPoint).filter((p): p is MapPoint => p !== null) : [];
    this.onPoints(this.points);
  }
}
