import type { PageServices } from '../bridge/services';
import { formatBytes } from '../transfer/quickCopy';
import { updateFacts } from './store';

export interface UnfinishedDownload {
  id: string;
  name: string;
  done: number;
  total: number;
  doneText: string;
  totalText: string;
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : undefined);

/** The model downloads left half-way, as `unfinished_downloads` answers them; malformed entries are left out. */
export function unfinishedDownloads(v: unknown): UnfinishedDownload[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((row) => {
    const r = (row ?? {}) as { id?: unknown; ad?: unknown; inen?: unknown; toplam?: unknown };
    const done = count(r.inen);
    const total = count(r.toplam);
    if (typeof r.id !== 'string' || !r.id || done === undefined || total === undefined) return [];
    const name = typeof r.ad === 'string' && r.ad ? r.ad : r.id;
    return [{ id: r.id, name, done, total, doneText: formatBytes(done), totalText: formatBytes(total) }];
  });
}

/** Asks for the unfinished downloads again; a failed answer leaves the notices as they are. */
export function readUnfinishedDownloads(services: PageServices): Promise<void> {
  return services.invoke<unknown>('unfinished_downloads').then(
    (v) => updateFacts({ unfinishedDownloads: unfinishedDownloads(v) }),
    () => {},
  );
}
