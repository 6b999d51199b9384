import type { PageServices } from '../bridge/services';
import type { ClipRow } from '../app/library';
import { errorText } from '../bridge/errors';
import { CopyRequester, isHeavy } from './copyRequester';

/** The player that shows a clip now: the requester hands it copies and failures. */
export interface ShownPlayer {
  id: number;
  play(path: string): void;
  report(error: string): void;
}

type Listener = () => void;

/**
 * The page-wide side of playback: the rows as the list holds them, the one
 * copy requester, and the player currently shown.
 */
export class PlayerHub {
  readonly rows = new Map<number, ClipRow>();
  readonly silentErrors = new Map<number, string>();
  shown: ShownPlayer | null = null;
  readonly requester: CopyRequester;
  private listeners = new Set<Listener>();
  private stops: (() => void)[] = [];

  constructor(services: PageServices) {
    this.requester = new CopyRequester(services, {
      shown: () => this.shown?.id ?? null,
      heavy: (id) => isHeavy(this.rows.get(id)),
      play: (id, path) => this.shown?.id === id && this.shown.play(path),
      report: (id, error) => this.shown?.id === id && this.shown.report(errorText(error)),
      silentError: (id, error) => {
        this.silentErrors.set(id, errorText(error));
        this.changed();
      },
      fileState: (id) => services.invoke('dosya_hali', { ids: [id] }).catch(() => {}),
    });
    this.stops.push(
      services.dinle('proxy-ready', (payload) => {
        const { id, path } = (payload ?? {}) as { id?: unknown; path?: unknown };
        if (typeof id !== 'number' || typeof path !== 'string') return;
        const row = this.rows.get(id);
        if (row) this.rows.set(id, { ...row, proxy_path: path });
        this.silentErrors.delete(id);
        this.requester.tamKopyaHazir(id, path);
        this.changed();
      }),
      services.dinle('proxy-failed', (payload) => {
        const { id, error } = (payload ?? {}) as { id?: unknown; error?: unknown };
        if (typeof id !== 'number') return;
        this.requester.tamKopyaBasarisiz(id, error);
      }),
    );
  }

  /**
   * The rows the list holds now. Clips the list no longer shows are let go:
   * a hundred thousand rows of a place left for a small one would otherwise
   * stay held here.
   */
  setRows(rows: readonly ClipRow[]) {
    const next = rows.map((row) => {
      const held = this.rows.get(row.id);
      // a copy announced by event stays until the list itself names one
      return held && held.proxy_path && !row.proxy_path ? { ...row, proxy_path: held.proxy_path } : row;
    });
    this.rows.clear();
    for (const row of next) this.rows.set(row.id, row);
  }

  subscribe(listener: Listener) {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private changed() {
    for (const l of [...this.listeners]) l();
  }

  dispose() {
    for (const stop of this.stops) stop();
  }
}

let hub: PlayerHub | null = null;
let hubServices: PageServices | null = null;

export function playerHub(services: PageServices): PlayerHub {
  if (!hub || hubServices !== services) {
    hub?.dispose();
    hub = new PlayerHub(services);
    hubServices = services;
  }
  return hub;
}
