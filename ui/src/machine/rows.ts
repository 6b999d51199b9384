import { normalizeError } from '../bridge/errors';
import { currentLanguage, formatNumber, hasKey, translate } from '../i18n/i18n';
import { parseDownloadId } from '../plugins/downloadId';
import { turkishSuffix } from './suffix';

/** Only these commands may be called from the buttons a job row carries. */
export const ROW_COMMANDS: readonly string[] = [
  'set_background_job_paused',
  'makine_duraklat',
  'aktarma_birak',
  'import_durdur',
  'makine_vazgec',
];

export interface Call {
  komut: string;
  args: Record<string, unknown>;
}

export type ButtonIcon = 'oynat' | 'duraklat' | 'dur' | null;

export interface PanelButton {
  anahtar: string;
  etiket: string;
  ikon: ButtonIcon;
  /** Called one after the other; empty when the button can do nothing. */
  cagrilar: Call[];
}

export interface PanelRow {
  anahtar: string;
  ad: string;
  sag: string;
  oran: number;
  sayi: string;
  duraklatildi: boolean;
  calisiyor: boolean;
  indirme: boolean;
  dugmeler: PanelButton[];
}

interface JobAction {
  ad?: unknown;
  komut?: unknown;
  args?: unknown;
}
interface SnapshotJob {
  id?: unknown;
  tur?: unknown;
  ad?: unknown;
  eylemler?: unknown;
  kopan_birim?: unknown;
}
interface SnapshotRow {
  id?: unknown;
  tur?: unknown;
  ad?: unknown;
  hal?: unknown;
  biten?: unknown;
  toplam?: unknown;
  birim?: unknown;
  kalan_sn?: unknown;
}
export interface HalfDoneTransfer {
  id: string | number;
  komut?: string;
  hedef?: string | null;
  kaynak?: string | null;
  biten?: number;
  toplam?: number;
  sirada?: boolean;
  onay_bekliyor?: boolean;
  eksik?: unknown[];
  farkli?: unknown[];
  engel?: unknown;
  kopan?: string | null;
  eksik_hedef?: boolean;
  duraklatilmisti?: boolean;
  /** A missing volume is still mounted but does not answer. */
  yanit_vermiyor?: boolean;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const record = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function lastPathPart(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.at(-1) ?? path;
}

const ICONS: Record<string, ButtonIcon> = { surdur: 'oynat', devam: 'oynat', duraklat: 'duraklat', durdur: 'dur', vazgec: 'dur' };

function button(anahtar: string, cagrilar: Call[]): PanelButton {
  // an action the page has no text for shows its own word
  const etiket = hasKey(`makine.${anahtar}`) ? translate(`makine.${anahtar}`) : anahtar;
  return { anahtar, etiket, ikon: ICONS[anahtar] ?? null, cagrilar };
}

/** "3 of 12 clips"; in Turkish the done count carries its possessive suffix. */
export function clipCountText(done: number, total: number): string {
  const biten = formatNumber(done) + (currentLanguage() === 'tr' ? turkishSuffix(done) : '');
  return translate('makine.sayi_klip', { biten, count: total });
}

function remaining(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return translate('makine.kalan_az');
  return translate('makine.kalan_dk', { count: Math.max(1, Math.round(seconds / 60)) });
}

function stateText(hal: string, job: SnapshotJob | undefined): string {
  switch (hal) {
    case 'duraklatildi':
      return translate('makine.duraklatildi');
    case 'sirada':
      return translate('makine.hal_sirada');
    case 'bekliyor':
      return translate('makine.hal_bekliyor');
    case 'duruyor':
      return translate('makine.duruyor');
    case 'disk_bekliyor':
      return translate('makine.birim_ayrildi', { ad: text(job?.kopan_birim) });
    default:
      return '';
  }
}

export type DownloadState = 'running' | 'stopping' | 'paused' | 'sleeping' | 'waiting' | 'ready' | 'unknown';

/** What a background channel is doing, from its state word, its pause and its counts. */
export function channelState(word: string | null, paused: boolean, done: number, total: number, running = false): DownloadState {
  switch (word) {
    case 'calisiyor':
    case 'aciliyor':
    case 'basliyor':
      return 'running';
    case 'durduruluyor':
      return 'stopping';
    case 'durdu':
      return 'paused';
    case 'uyuyor':
      return paused ? 'paused' : 'sleeping';
    case 'bekliyor':
      return paused ? 'paused' : 'waiting';
    case 'bosta':
      return total > 0 && done >= total ? 'ready' : 'sleeping';
    case null:
      if (paused) return 'paused';
      if (total > 0 && done >= total) return 'ready';
      if (running) return 'running';
      return total > 0 ? 'paused' : 'unknown';
    default:
      return 'unknown';
  }
}

function downloadPaused(background: Record<string, unknown>): boolean {
  const pausedList = list(background.duraklatilan);
  const state = list(background.haller)
    .map(record)
    .find((h) => h.kanal === 'indirme');
  const download = record(background.indirme);
  const word = state && typeof state.hal === 'string' ? state.hal : null;
  return (
    channelState(word, pausedList.includes('indirme'), num(download.bayt), num(download.toplam_bayt), download.calisiyor === true) ===
    'paused'
  );
}

function jobTitle(job: SnapshotJob): string {
  const kind = text(job.tur);
  const name = text(job.ad);
  let shown = name;
  if (name.includes(' → ')) shown = name.split(' → ').map(lastPathPart).join(' → ');
  else if (kind === 'ice_aktarma' || kind === 'mhl_dogrulama') shown = lastPathPart(name);
  return `${translate(`makine.tur.${kind || 'bilinmeyen'}`)} · ${shown}`;
}

function jobButtons(job: SnapshotJob | undefined): PanelButton[] {
  return list(job?.eylemler).map((raw) => {
    const action = raw as JobAction;
    const name = text(action.ad) === 'birak' ? 'durdur' : text(action.ad);
    const komut = text(action.komut);
    // a command outside the list is never called, the button stays inert
    const cagrilar = ROW_COMMANDS.includes(komut) ? [{ komut, args: record(action.args) }] : [];
    return button(name, cagrilar);
  });
}

/** The panel rows of the machine snapshot, in the snapshot's order. */
export function snapshotRows(snapshot: { isler?: unknown; satirlar?: unknown; arka_plan?: unknown }): PanelRow[] {
  const jobs = list(snapshot.isler) as SnapshotJob[];
  const background = record(snapshot.arka_plan);
  return (list(snapshot.satirlar) as SnapshotRow[]).map((row, index) => {
    const hal = text(row.hal);
    const running = hal === 'calisiyor';
    const done = num(row.biten);
    const total = num(row.toplam);
    const oran = total > 0 ? Math.min(1, done / total) : 0;
    let sayi = '';
    if (hal !== 'sirada')
      sayi = row.birim === 'klip' ? clipCountText(done, total) : translate('makine.yuzde', { yuzde: Math.floor(oran * 100) });
    const job = jobs.find((j) => j.id === row.id);
    const timeOrState = running ? remaining(row.kalan_sn) : stateText(hal, job);
    const base = {
      anahtar: `${text(row.tur)}:${String(row.id ?? index)}`,
      oran,
      sayi,
      duraklatildi: hal === 'duraklatildi',
      calisiyor: running,
      indirme: false,
    };

    if (row.tur === 'sense') {
      const left = remaining(row.kalan_sn);
      const paused = hal === 'duraklatildi';
      return {
        ...base,
        ad: translate('plugins.sense.name'),
        sag: running ? (left ? translate('makine.sense_aramaya', { kalan: left }) : '') : timeOrState,
        dugmeler: [
          button(paused ? 'surdur' : 'duraklat', [{ komut: 'set_background_job_paused', args: { job: 'sense', paused: !paused } }]),
        ],
      };
    }
    if (row.tur === 'indirme') {
      const download = record(background.indirme);
      const identity = text(download.model);
      const parts = parseDownloadId(identity);
      const dugmeler: PanelButton[] = [];
      if (identity) {
        if (downloadPaused(background)) {
          const cagrilar: Call[] = [{ komut: 'set_background_job_paused', args: { job: 'indirme', paused: false } }];
          if (parts) cagrilar.push({ komut: 'plugin_download_model', args: { id: parts.plugin, model: parts.option } });
          dugmeler.push(button('surdur', cagrilar));
        } else {
          dugmeler.push(
            button('duraklat', [
              { komut: 'set_background_job_paused', args: { job: 'indirme', paused: true } },
              { komut: 'pause_download', args: { id: identity } },
            ]),
          );
        }
      }
      return {
        ...base,
        indirme: true,
        ad: translate('makine.iniyor', { ad: parts ? parts.option : translate('makine.model') }),
        sag: timeOrState,
        dugmeler,
      };
    }
    return { ...base, ad: job ? jobTitle(job) : text(row.ad), sag: timeOrState, dugmeler: jobButtons(job) };
  });
}

function volumeName(v: unknown): string {
  if (typeof v === 'string') return v;
  const r = record(v);
  return text(r.ad) || text(r.name);
}

const HALF_DONE_KIND: Record<string, string> = {
  export_apply: 'disa_aktarma',
  import_batch: 'ice_aktarma',
  offload_ve_aktar: 'diske_alma_ve_ice_aktarma',
};

/** The panel rows of the half-done transfers worth showing. */
export function halfDoneRows(transfers: readonly HalfDoneTransfer[]): PanelRow[] {
  const rows: PanelRow[] = [];
  for (const t of transfers) {
    const missing = list(t.eksik).map(volumeName).filter(Boolean);
    const different = list(t.farkli).map(volumeName).filter(Boolean);
    const blocked = t.engel !== null && t.engel !== undefined && t.engel !== '';
    const queued = t.sirada === true;
    const approval = t.onay_bekliyor === true && missing.length === 0;
    const resumes = !queued && t.onay_bekliyor !== true && !blocked && missing.length === 0 && different.length === 0;
    if (!(queued || approval || blocked || resumes || missing.length > 0 || different.length > 0)) continue;

    const komut = t.komut ?? '';
    const kind = HALF_DONE_KIND[komut] ?? 'diske_alma';
    const cardLike = kind === 'diske_alma' || kind === 'diske_alma_ve_ice_aktarma' || (kind === 'ice_aktarma' && t.eksik_hedef !== true);
    const left = t.kopan || missing[0] || '';
    let source = t.kaynak || (cardLike ? left : '');
    if (!source) source = translate(`transfer.kind.${komut in HALF_DONE_KIND ? komut : 'offload'}`);
    let ad = `${translate(`makine.tur.${kind}`)} · ${source}`;
    if (kind !== 'ice_aktarma' && t.hedef) ad += ` → ${lastPathPart(t.hedef)}`;

    let sayi = '';
    if (different.length > 0)
      sayi = `${translate('makine.baska_kart', { kart: different[0] })} · ${translate('makine.dogru_kart', { kart: different[0] })}`;
    else if (blocked) sayi = translateFailure(t.engel);
    else if (approval) sayi = translate('makine.sen_duraklattin');
    else if (resumes) sayi = translate('makine.kaldigi_yerden_suruyor');
    else if (!queued) {
      sayi =
        t.yanit_vermiyor === true
          ? translate('makine.yanit_vermiyor', { kart: left })
          : cardLike
            ? translate('makine.kart_takilinca', { kart: left })
            : translate('makine.disk_koptu', { disk: left });
      if (t.duraklatilmisti) sayi += ` · ${translate('makine.duraklatilmisti')}`;
    }

    const done = num(t.biten);
    const total = num(t.toplam) > 0 ? num(t.toplam) : done;
    const dugmeler: PanelButton[] = [];
    const id = { id: t.id };
    if (approval || blocked) dugmeler.push(button('devam', [{ komut: 'yarim_aktarim_surdur', args: id }]));
    dugmeler.push(button(resumes ? 'durdur' : 'vazgec', [{ komut: 'yarim_aktarim_unut', args: id }]));
    rows.push({
      anahtar: `yarim:${t.id}`,
      ad,
      sag: queued ? translate('makine.hal_sirada') : '',
      oran: total > 0 ? Math.min(1, done / total) : 0,
      sayi,
      duraklatildi: !resumes,
      calisiyor: false,
      indirme: false,
      dugmeler,
    });
  }
  return rows;
}

function translateFailure(failure: unknown): string {
  const error = normalizeError(
    typeof failure === 'object' && failure && 'key' in failure ? `corvak:error:${JSON.stringify(failure)}` : failure,
  );
  return translate(error.key, error.params);
}

/** Width of the entry's stripe: the first running row that is not a download. */
export function stripeRatio(rows: readonly PanelRow[]): number {
  return rows.find((r) => r.calisiyor && !r.indirme)?.oran ?? 0;
}

export function normalizeHalfDone(payload: unknown): HalfDoneTransfer[] {
  return list(payload).filter((t): t is HalfDoneTransfer => !!t && typeof t === 'object' && 'id' in t);
}
