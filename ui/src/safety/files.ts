import type { PageServices } from '../bridge/services';
import { formatMoment, translate } from '../i18n/i18n';
import { updateFacts } from '../notices/store';
import { formatBytes } from '../transfer/quickCopy';

/** What the logic tells about one library file before anything touches it. */
export interface CatalogueSummary {
  sema: number;
  klip: number;
  karar: number;
  koleksiyon: number;
  bayt: number;
  tarih: number;
}

/** One job snapshot of the `isler` folder. */
export interface JobSnapshot {
  ad: string;
  yol: string;
  tarih: number;
  klip: number;
  karar: number;
  bayt: number;
  etiket: string | null;
  okunamaz: boolean;
}

export interface CatalogueFileResult {
  yol: string;
  bilgi: CatalogueSummary | null;
  onceki: string | null;
}

/** Opens the jobs and backups dialog; `detail.backup` true starts a backup in it at once. */
export const BACKUPS_EVENT = 'corvak:yedekler-ac';
/** Asks for a library file and restores it, or restores `detail.path` when given. */
export const RESTORE_EVENT = 'corvak:yedekten-don';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function readSummary(raw: unknown): CatalogueSummary | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.klip !== 'number') return null;
  return {
    sema: num(r.sema),
    klip: num(r.klip),
    karar: num(r.karar),
    koleksiyon: num(r.koleksiyon),
    bayt: num(r.bayt),
    tarih: num(r.tarih),
  };
}

export function readSnapshot(raw: unknown): JobSnapshot | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.ad !== 'string' || r.ad === '') return null;
  return {
    ad: r.ad,
    yol: text(r.yol),
    tarih: num(r.tarih),
    klip: num(r.klip),
    karar: num(r.karar),
    bayt: num(r.bayt),
    etiket: typeof r.etiket === 'string' && r.etiket.trim() !== '' ? r.etiket : null,
    okunamaz: r.okunamaz === true,
  };
}

export function readSnapshots(raw: unknown): JobSnapshot[] {
  return Array.isArray(raw) ? raw.map(readSnapshot).filter((s): s is JobSnapshot => s !== null) : [];
}

export function readFileResult(raw: unknown): CatalogueFileResult {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return { yol: text(r.yol), bilgi: readSummary(r.bilgi), onceki: typeof r.onceki === 'string' ? r.onceki : null };
}

export const momentText = (seconds: number) => (seconds > 0 ? formatMoment(seconds) : '—');

/** A library's counts, each in the plural form its number takes. */
const counted = (s: { klip: number; karar: number; koleksiyon?: number }) => ({
  klip: translate('backup.count.clips', { count: s.klip }),
  karar: translate('backup.count.decisions', { count: s.karar }),
  koleksiyon: s.koleksiyon === undefined ? undefined : translate('backup.count.folders', { count: s.koleksiyon }),
});

/** "12 clips · 3 decisions · 4 MB" for a snapshot or the previous library. */
export function countsText(s: { klip: number; karar: number; bayt: number }): string {
  const { klip, karar } = counted(s);
  return translate('jobs.row', { klip, karar, bayt: formatBytes(s.bayt) });
}

export function summaryText(s: CatalogueSummary): string {
  return translate('backup.summary', { date: momentText(s.tarih), ...counted(s), bayt: formatBytes(s.bayt) });
}

const DB_FILTER = () => [{ name: translate('backup.db_filter'), extensions: ['db'] }];

/** The save dialog with the suggested backup name; null when the user cancels. */
export async function chooseBackupDestination(services: PageServices): Promise<string | null> {
  const suggested = await services.invoke<unknown>('backup_name', { dir: '' }).catch(() => null);
  const chosen = await services.invoke<unknown>('plugin:dialog|save', {
    options: {
      title: translate('backup.save_title'),
      filters: DB_FILTER(),
      defaultPath: typeof suggested === 'string' ? suggested : undefined,
    },
  });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** The open dialog for a library file to restore; null when the user cancels. */
export async function chooseBackupFile(services: PageServices): Promise<string | null> {
  const chosen = await services.invoke<unknown>('plugin:dialog|open', {
    options: { multiple: false, directory: false, title: translate('backup.choose_title'), filters: DB_FILTER() },
  });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** Remembers that the library was just saved: the stored time, and no reminder any more. */
function noteBackupNow(services: PageServices) {
  updateFacts({ lastBackupAgeSeconds: 0 });
  services.invoke('set_setting', { key: 'ui.catalogBackupAt', value: String(Math.floor(Date.now() / 1000)) }).catch(() => {});
}

export async function backupTo(services: PageServices, dest: string): Promise<CatalogueFileResult> {
  const result = readFileResult(await services.invoke<unknown>('backup_catalog', { dest }));
  noteBackupNow(services);
  updateFacts({ catalogNotice: { key: 'backup.created', path: result.yol || dest } });
  return result;
}

export type RestoreSource = { tur: 'dosya'; path: string } | { tur: 'is'; name: string } | { tur: 'onceki' };

/**
 * Restores a library and tells the page: the logic swaps the catalogue and
 * sends its change event, which reloads every view.
 */
export async function restoreFrom(services: PageServices, source: RestoreSource): Promise<CatalogueFileResult> {
  const raw =
    source.tur === 'dosya'
      ? await services.invoke<unknown>('restore_backup', { path: source.path })
      : source.tur === 'is'
        ? await services.invoke<unknown>('job_restore', { name: source.name })
        : await services.invoke<unknown>('restore_previous');
  const result = readFileResult(raw);
  noteBackupNow(services);
  updateFacts({ catalogNotice: { key: 'backup.restored', params: { count: result.bilgi?.klip ?? 0 } } });
  return result;
}
