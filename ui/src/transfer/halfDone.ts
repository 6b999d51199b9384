import { translate } from '../i18n/i18n';
import { kindKey } from './results';

/** One half-done transfer as the backend lists it. */
export interface TransferStatus {
  id: string;
  komut: string;
  hedef: string;
  kopan: string | null;
  biten: number;
  toplam: number | null;
  onay_bekliyor: boolean;
  engel: string | null;
  duraklatilmisti: boolean;
  eksik: string[];
  farkli: string[];
  sirada: boolean;
  kaynak: string | null;
  eksik_hedef: boolean;
  /** A missing volume is still mounted but does not answer. */
  yanit_vermiyor: boolean;
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);

export function readStatusList(raw: unknown): TransferStatus[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r) => r && typeof r === 'object' && typeof (r as { id?: unknown }).id === 'string')
    .map((raw) => {
      const r = raw as Record<string, unknown>;
      return {
        id: r.id as string,
        komut: textOrNull(r.komut) ?? '',
        hedef: textOrNull(r.hedef) ?? '',
        kopan: textOrNull(r.kopan),
        biten: typeof r.biten === 'number' ? r.biten : 0,
        toplam: typeof r.toplam === 'number' ? r.toplam : null,
        onay_bekliyor: r.onay_bekliyor === true,
        engel: textOrNull(r.engel),
        duraklatilmisti: r.duraklatilmisti === true,
        eksik: texts(r.eksik),
        farkli: texts(r.farkli),
        sirada: r.sirada === true,
        kaynak: textOrNull(r.kaynak),
        eksik_hedef: r.eksik_hedef === true,
        yanit_vermiyor: r.yanit_vermiyor === true,
      };
    });
}

export type RowButton = { label: 'devam' | 'durdur' | 'vazgec'; command: 'yarim_aktarim_surdur' | 'yarim_aktarim_unut' };

export interface HalfDoneRow {
  key: string;
  id: string;
  title: string;
  rightLabel: string | null;
  ratio: number;
  paused: boolean;
  subtitle: { text: string; error: boolean };
  buttons: RowButton[];
}

const CARD_LIKE = new Set(['import_batch', 'offload_apply', 'offload_ve_aktar']);

export function resumesByItself(s: TransferStatus): boolean {
  return !s.sirada && !s.onay_bekliyor && s.engel === null && s.eksik.length === 0 && s.farkli.length === 0;
}

export function resumableByButton(s: TransferStatus): boolean {
  return (s.onay_bekliyor && s.eksik.length === 0) || s.engel !== null;
}

export function isShown(s: TransferStatus): boolean {
  return s.sirada || resumableByButton(s) || resumesByItself(s) || s.eksik.length > 0 || s.farkli.length > 0;
}

/** Long paths keep their last two components. */
export function shortPath(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.length <= 2 ? path : `…/${parts.slice(-2).join('/')}`;
}

/** Turns a listed transfer into the job panel's row, or null when it is not shown. */
export function halfDoneRow(s: TransferStatus, errorText: (raw: string) => string): HalfDoneRow | null {
  if (!isShown(s)) return null;
  const byItself = resumesByItself(s);
  const cardLike = CARD_LIKE.has(s.komut) && !s.eksik_hedef;
  const volume = s.eksik[0] ?? s.kopan;
  const kind = translate(kindKey(s.komut));
  const source = s.kaynak ?? (cardLike ? (s.kopan ?? s.eksik[0] ?? null) : null) ?? kind;
  const title = s.komut === 'import_batch' ? `${kind}: ${source}` : `${kind}: ${source} → ${shortPath(s.hedef)}`;
  const total = s.toplam ?? s.biten;
  const ratio = total === 0 ? 0 : Math.min(1, s.biten / total);

  let subtitle: HalfDoneRow['subtitle'];
  if (s.farkli.length > 0) {
    const kart = volume ?? s.farkli[0];
    subtitle = { text: `${translate('makine.baska_kart', { kart })} ${translate('makine.dogru_kart', { kart })}`, error: false };
  } else if (s.engel !== null) {
    subtitle = { text: errorText(s.engel), error: true };
  } else if (s.onay_bekliyor && s.eksik.length === 0) {
    subtitle = { text: translate('makine.sen_duraklattin'), error: false };
  } else if (byItself) {
    subtitle = { text: translate('makine.kaldigi_yerden_suruyor'), error: false };
  } else {
    const base = s.yanit_vermiyor
      ? translate('makine.yanit_vermiyor', { kart: volume ?? source })
      : cardLike
        ? translate('makine.kart_takilinca', { kart: volume ?? source })
        : translate('makine.disk_koptu', { disk: volume ?? source });
    subtitle = { text: s.duraklatilmisti ? `${base} ${translate('makine.duraklatilmisti')}` : base, error: false };
  }

  const buttons: RowButton[] = [];
  if (resumableByButton(s)) buttons.push({ label: 'devam', command: 'yarim_aktarim_surdur' });
  buttons.push({ label: byItself ? 'durdur' : 'vazgec', command: 'yarim_aktarim_unut' });

  return {
    key: `yarim:${s.id}`,
    id: s.id,
    title,
    rightLabel: s.sirada ? translate('makine.hal_sirada') : null,
    ratio,
    paused: !byItself,
    subtitle,
    buttons,
  };
}
