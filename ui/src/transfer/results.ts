import { hasKey, translate } from '../i18n/i18n';
import { normalizeError } from '../bridge/errors';

/** A line of a result summary: a dictionary key and its values. */
export interface Line {
  key: string;
  params?: Record<string, string | number>;
}

export interface DetailRow {
  yol: string;
  neden: string;
  degerler?: Record<string, string>;
  ek?: string;
}

export interface OffloadResult {
  kopyalandi: number;
  video: number;
  atlandi: number;
  basarisiz: DetailRow[];
  durduruldu: boolean;
  hedefler: string[];
  eksik: DetailRow[];
  kopan_birim: string | null;
  /** The lost volume is still there but stopped answering (a hung reader). */
  yanit_vermiyor: boolean;
  /** The lost volume is the target (a disk or a share), not a card. */
  kopan_hedef: boolean;
  dolan_hedef: string | null;
  yer_acilabilir?: unknown[];
  zayif_kalicilik: boolean;
}

export interface ImportReport {
  found: number;
  fresh: number;
  changed: number;
  onizleme: number;
  okunamayan: number;
  icloudda: number;
  skipped: [string, number][];
  iptal: boolean;
  yarim: boolean;
  unknown_cameras: number;
}

export interface OffloadImportResult {
  offload: OffloadResult;
  aktarim: ImportReport | null;
  aktarim_hatasi: string | null;
}

export const MAX_DETAIL_ROWS = 12;

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : null);
const obj = (v: unknown) => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function detailRows(v: unknown): DetailRow[] {
  if (!Array.isArray(v)) return [];
  return v.map((raw) => {
    const r = obj(raw);
    const row: DetailRow = { yol: text(r.yol) ?? '', neden: text(r.neden) ?? 'error.unknown' };
    if (r.degerler && typeof r.degerler === 'object') row.degerler = r.degerler as Record<string, string>;
    if (typeof r.ek === 'string') row.ek = r.ek;
    return row;
  });
}

export function readOffloadResult(raw: unknown): OffloadResult {
  const r = obj(raw);
  return {
    kopyalandi: num(r.kopyalandi),
    video: num(r.video),
    atlandi: num(r.atlandi),
    basarisiz: detailRows(r.basarisiz),
    durduruldu: r.durduruldu === true,
    hedefler: Array.isArray(r.hedefler) ? r.hedefler.filter((h): h is string => typeof h === 'string') : [],
    eksik: detailRows(r.eksik),
    kopan_birim: text(r.kopan_birim),
    yanit_vermiyor: r.yanit_vermiyor === true,
    kopan_hedef: r.kopan_hedef === true,
    dolan_hedef: text(r.dolan_hedef),
    yer_acilabilir: Array.isArray(r.yer_acilabilir) ? r.yer_acilabilir : undefined,
    zayif_kalicilik: r.zayif_kalicilik === true,
  };
}

export function readImportReport(raw: unknown): ImportReport {
  const r = obj(raw);
  const skipped = Array.isArray(r.skipped)
    ? r.skipped
        .filter((p): p is [string, number] => Array.isArray(p) && typeof p[0] === 'string')
        .map((p) => [p[0], num(p[1])] as [string, number])
    : [];
  return {
    found: num(r.found),
    fresh: num(r.fresh),
    changed: num(r.changed),
    onizleme: num(r.onizleme),
    okunamayan: num(r.okunamayan),
    icloudda: num(r.icloudda),
    skipped,
    iptal: r.iptal === true,
    yarim: r.yarim === true,
    unknown_cameras: num(r.unknown_cameras),
  };
}

export function readOffloadImportResult(raw: unknown): OffloadImportResult {
  const r = obj(raw);
  return {
    offload: readOffloadResult(r.offload),
    aktarim: r.aktarim && typeof r.aktarim === 'object' ? readImportReport(r.aktarim) : null,
    aktarim_hatasi: text(r.aktarim_hatasi),
  };
}

/** The summary of an offload, most important first: a lost volume, then a full target, then a stop. */
export function offloadLines(result: OffloadResult, sentTarget: string): Line[] {
  const lines: Line[] = [];
  if (result.kopan_birim !== null) {
    // A target is named as the disk or share it is: it has no reader and holds no card.
    const key = !result.yanit_vermiyor
      ? 'transfer.result.cut'
      : result.kopan_hedef
        ? 'transfer.result.target_not_answering'
        : 'transfer.result.not_answering';
    lines.push({ key, params: { disk: result.kopan_birim } });
  } else if (result.dolan_hedef !== null) lines.push({ key: 'transfer.result.full', params: { disk: result.dolan_hedef } });
  else if (result.durduruldu) lines.push({ key: 'transfer.result.stopped' });
  lines.push({ key: 'transfer.result.copied', params: { count: result.kopyalandi } });
  if (result.atlandi > 0) lines.push({ key: 'transfer.result.skipped', params: { count: result.atlandi } });
  if (result.basarisiz.length > 0) lines.push({ key: 'transfer.result.failed', params: { count: result.basarisiz.length } });
  if (result.eksik.length > 0) lines.push({ key: 'transfer.result.missing', params: { count: result.eksik.length } });
  const all = result.kopyalandi + result.atlandi;
  if (result.video < all) lines.push({ key: 'transfer.result.side_files', params: { count: all - result.video } });
  if (result.zayif_kalicilik) lines.push({ key: 'transfer.result.weak_target' });
  if (result.yer_acilabilir && result.yer_acilabilir.length > 0) {
    lines.push({ key: 'transfer.result.reclaimable', params: { count: result.yer_acilabilir.length } });
  }
  const target = result.hedefler.length === 1 ? result.hedefler[0] : sentTarget;
  if (target) lines.push({ key: 'transfer.result.target', params: { path: target } });
  return lines;
}

/** The failed rows, then the missing ones, at most twelve, and how many were left out. */
export function detailLines(result: OffloadResult): { rows: string[]; notShown: number } {
  const all = [...result.basarisiz, ...result.eksik];
  const rows = all.slice(0, MAX_DETAIL_ROWS).map((row) => {
    const known = hasKey(row.neden);
    const message = known ? translate(row.neden, row.degerler) : row.neden;
    // A specific key says it all in the interface language; the logic's own
    // words (its log text) are added only where the key tells nothing more.
    const extra = row.ek && (!known || row.neden === 'error.unknown') ? ` (${row.ek})` : '';
    return `${row.yol}: ${message}${extra}`;
  });
  return { rows, notShown: Math.max(0, all.length - MAX_DETAIL_ROWS) };
}

export function importLines(report: ImportReport): Line[] {
  const lines: Line[] = [];
  if (report.iptal) lines.push({ key: 'import.result.stopped' });
  else if (report.yarim) lines.push({ key: 'import.result.interrupted' });
  else if (report.fresh === 0) lines.push({ key: 'import.result.current', params: { count: report.found } });
  else lines.push({ key: 'import.result.added', params: { count: report.fresh } });
  if (report.changed > 0) lines.push({ key: 'import.result.changed', params: { count: report.changed } });
  if (report.onizleme > 0) lines.push({ key: 'import.result.previews', params: { count: report.onizleme } });
  if (report.okunamayan > 0) lines.push({ key: 'import.result.unreadable', params: { count: report.okunamayan } });
  if (report.icloudda > 0) lines.push({ key: 'import.result.cloud', params: { count: report.icloudda } });
  for (const [ext, count] of report.skipped) lines.push({ key: 'import.result.skipped_kind', params: { ext, count } });
  return lines;
}

/** The catalogue sentence after an offload followed by an import. */
export function catalogueLine(result: OffloadImportResult): Line | null {
  if (result.aktarim_hatasi !== null)
    return { key: 'transfer.result.catalogue_failed', params: { error: errorText(result.aktarim_hatasi) } };
  if (!result.aktarim) return null;
  if (result.aktarim.fresh > 0) return { key: 'transfer.result.catalogue_added', params: { count: result.aktarim.fresh } };
  return { key: 'transfer.result.catalogue_found', params: { count: result.aktarim.found } };
}

export function offloadImportComplete(result: OffloadImportResult): boolean {
  const o = result.offload;
  return (
    result.aktarim !== null &&
    !result.aktarim.iptal &&
    result.aktarim_hatasi === null &&
    !o.durduruldu &&
    o.kopan_birim === null &&
    o.basarisiz.length === 0
  );
}

function errorText(raw: string): string {
  return hasKey(raw) ? translate(raw) : raw;
}

/** The words the page uses for each transfer command. */
export function kindKey(komut: string): string {
  switch (komut) {
    case 'export_apply':
      return 'transfer.kind.disa_aktarma';
    case 'import_batch':
      return 'transfer.kind.ice_aktarma';
    case 'offload_ve_aktar':
      return 'transfer.kind.diske_alma_ve_ice_aktarma';
    default:
      return 'transfer.kind.diske_alma';
  }
}

/** A notice on an import's progress channel: queued behind another transfer, or started. */
export interface QueueNotice {
  hal: 'sirada' | 'basladi';
  onceki: string | null;
}

export function readQueueNotice(raw: unknown): QueueNotice | null {
  const r = obj(raw);
  if (r.hal === 'basladi') return { hal: 'basladi', onceki: null };
  if (r.hal === 'sirada') return { hal: 'sirada', onceki: text(r.onceki) };
  return null;
}

export function queueNoticeLine(notice: QueueNotice): Line {
  if (notice.hal === 'basladi') return { key: 'import.queue.started' };
  const kind = notice.onceki ? `transfer.kind.${notice.onceki}` : null;
  return kind && hasKey(kind) ? { key: 'import.queue.waiting_for', params: { kind: translate(kind) } } : { key: 'import.queue.waiting' };
}

/**
 * A transfer's failure in the interface language: the logic's error key when
 * it sent one, else a plain sentence; its own log text (Turkish, with paths
 * and system codes) stays in the log.
 */
export function transferFailureText(failure: unknown): string {
  if (typeof failure === 'string' && hasKey(failure)) return translate(failure);
  const error = normalizeError(failure);
  return error.key === 'error.unknown' ? translate('transfer.failed_unknown') : translate(error.key, error.params);
}
