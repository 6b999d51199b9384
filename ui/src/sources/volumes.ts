import type { PageServices } from '../bridge/services';

export interface VolumeState {
  path: string;
  online: boolean;
  count: number;
  last_scan_at: number;
}

export const OFFLINE_POLL_MS = 2000;
export const VISIBLE_POLL_MS = 10_000;

export function readVolumes(raw: unknown): VolumeState[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((v) => v && typeof v === 'object' && typeof (v as { path?: unknown }).path === 'string')
    .map((v) => {
      const r = v as Record<string, unknown>;
      return { path: r.path as string, online: r.online !== false, count: Number(r.count) || 0, last_scan_at: Number(r.last_scan_at) || 0 };
    });
}

/** The volume a source folder lies on, as the user knows it; the folder's own name elsewhere. */
export function volumeName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  if ((parts[0] === 'media' || (parts[0] === 'run' && parts[1] === 'media')) && parts.length >= (parts[0] === 'run' ? 4 : 3)) {
    return parts[0] === 'run' ? parts[3] : parts[2];
  }
  if ((parts[0] === 'mnt' || parts[0] === 'Volumes') && parts.length >= 2) return parts[1];
  return parts.at(-1) ?? path;
}

/** When to ask again: soon while a source is offline, seldom while all are there, never when hidden or empty. */
export function pollDelay(volumes: VolumeState[], visible: boolean): number | null {
  if (volumes.some((v) => !v.online)) return OFFLINE_POLL_MS;
  if (volumes.length > 0 && visible) return VISIBLE_POLL_MS;
  return null;
}

/** Sources that came back since the last answer, and whether any online state changed. */
export function compareVolumes(before: VolumeState[] | null, after: VolumeState[]): { returned: VolumeState[]; changed: boolean } {
  if (before === null) return { returned: [], changed: false };
  const was = new Map(before.map((v) => [v.path, v.online]));
  const returned = after.filter((v) => was.get(v.path) === false && v.online);
  const changed = after.some((v) => was.has(v.path) && was.get(v.path) !== v.online);
  return { returned, changed };
}

export interface PollerHooks {
  onVolumes(volumes: VolumeState[]): void;
  onReturned(volumes: VolumeState[]): void;
  onChanged(): void;
  visible(): boolean;
}

/** Polls `volume_status`; one request at a time, the next scheduled from its answer. */
export class VolumePoller {
  private last: VolumeState[] | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  private stopped = false;

  constructor(
    private readonly services: PageServices,
    private readonly hooks: PollerHooks,
  ) {}

  /** Asks now (unless a request is out) and starts the schedule again. */
  kick() {
    if (this.stopped || this.inFlight) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.poll();
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async poll() {
    this.inFlight = true;
    let volumes: VolumeState[] | null = null;
    try {
      volumes = readVolumes(await this.services.invoke('volume_status'));
    } catch {
      // keep the previous answer; try again on the usual schedule
    }
    this.inFlight = false;
    if (this.stopped) return;
    if (volumes) {
      const { returned, changed } = compareVolumes(this.last, volumes);
      this.last = volumes;
      this.hooks.onVolumes(volumes);
      if (returned.length > 0) this.hooks.onReturned(returned);
      if (changed) this.hooks.onChanged();
    }
    const delay = pollDelay(this.last ?? [], this.hooks.visible());
    if (delay !== null) this.timer = setTimeout(() => this.kick(), delay);
  }
}
