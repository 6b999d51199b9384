/** What the measurement screen works with: the sample, one answer sheet per clip, the report. */

export type Mekan = 'ic' | 'dis' | 'belirsiz';
export type Kadraj = 'yakin' | 'orta' | 'genis' | 'belirsiz';

export interface KonuAdi {
  anahtar: string;
  ad: string;
}

export interface OrnekKlip {
  id: number;
  rastgele: boolean;
  konular: KonuAdi[];
  ad: string;
  duration_ms: number | null;
  thumb_path: string | null;
  atlas_path: string | null;
  atlas_hucre_w: number | null;
  atlas_hucre_h: number | null;
  atlas_sutun: number | null;
  atlas_hucre_sayisi: number | null;
}

export interface OlcumOrnegi {
  cevaplanan: number;
  klipler: OrnekKlip[];
}

export interface OlcumDurumu {
  etiketli: number;
  cevaplanan: number;
}

export interface EsikSonucu {
  esik: { oy: number | null; marj: number | null; veren: number | null };
  dogru: number;
  yanlis: number;
  bulunan: number;
  kacan: number;
  kesinlik: number | null;
  duyarlilik: number | null;
}

export interface CipSonucu {
  anahtar: string;
  ad: string;
  tur: 'eksen' | 'cekim' | 'konu';
  durum: 'gecti' | 'gecmedi' | 'yetersiz';
  cekimser: number | null;
  esikler: EsikSonucu[];
  oneri: number | null;
}

export interface OlcumRaporu {
  cevaplanan: number;
  en_az_ornek: number;
  cipler: CipSonucu[];
  metin: string;
}

export interface Sheet {
  mekan: Mekan | null;
  kadraj: Kadraj | null;
  selfie: boolean;
  drone: boolean;
  /** Subject keys the user marked wrong. */
  yanlis: string[];
}

export const emptySheet = (): Sheet => ({ mekan: null, kadraj: null, selfie: false, drone: false, yanlis: [] });

export const sheetReady = (sheet: Sheet | undefined): boolean => !!sheet && sheet.mekan !== null && sheet.kadraj !== null;

/** A full first sample is 150 clips; later starts top it up, or ask 50 more. */
export function sampleSize(cevaplanan: number): number {
  return cevaplanan < 150 ? 150 - cevaplanan : 50;
}

export const NOT_READY = 'sense_olcum_kaydet: mekan ve kadraj seçilmeli';

/** The answer record for one clip: every subject of the clip, the two shown and any beyond them. */
export function cevapOf(clip: OrnekKlip, sheet: Sheet) {
  if (!sheetReady(sheet)) throw new Error(NOT_READY);
  return {
    mekan: sheet.mekan,
    kadraj: sheet.kadraj,
    selfie: sheet.selfie,
    drone: sheet.drone,
    konular: clip.konular.map((k) => ({ anahtar: k.anahtar, dogru: !sheet.yanlis.includes(k.anahtar) })),
    rastgele: clip.rastgele,
  };
}

/** Subjects the screen offers toggles for. */
export const shownSubjects = (clip: OrnekKlip): KonuAdi[] => clip.konular.slice(0, 2);

/** The atlas cells the still view shows: min(8, n) spread evenly from the first. */
export function stillCells(n: number): number[] {
  const k = Math.max(1, Math.min(8, n));
  const shown = Math.min(8, n);
  return Array.from({ length: shown }, (_, r) => Math.floor((r * n) / k));
}

export const atlasCellCount = (clip: OrnekKlip): number =>
  clip.atlas_path && typeof clip.atlas_hucre_sayisi === 'number' && clip.atlas_hucre_sayisi > 0 ? clip.atlas_hucre_sayisi : 0;

export const PLAY_STEP_MS = 250;

/** What one key does on the question view; null for keys the screen leaves alone. */
export type KeyAction =
  | { kind: 'mekan'; value: Mekan }
  | { kind: 'kadraj'; value: Kadraj }
  | { kind: 'toggle'; value: 'selfie' | 'drone' }
  | { kind: 'subject'; index: 0 | 1 }
  | { kind: 'save' }
  | { kind: 'back' }
  | { kind: 'play' };

const BY_CODE: Record<string, KeyAction> = {
  Digit1: { kind: 'mekan', value: 'ic' },
  Digit2: { kind: 'mekan', value: 'dis' },
  Digit3: { kind: 'mekan', value: 'belirsiz' },
  Numpad1: { kind: 'mekan', value: 'ic' },
  Numpad2: { kind: 'mekan', value: 'dis' },
  Numpad3: { kind: 'mekan', value: 'belirsiz' },
  KeyQ: { kind: 'kadraj', value: 'yakin' },
  KeyW: { kind: 'kadraj', value: 'orta' },
  KeyE: { kind: 'kadraj', value: 'genis' },
  KeyR: { kind: 'kadraj', value: 'belirsiz' },
  KeyS: { kind: 'toggle', value: 'selfie' },
  KeyD: { kind: 'toggle', value: 'drone' },
  KeyT: { kind: 'subject', index: 0 },
  KeyY: { kind: 'subject', index: 1 },
};
const BY_KEY: Record<string, KeyAction> = {
  '1': BY_CODE.Digit1,
  '2': BY_CODE.Digit2,
  '3': BY_CODE.Digit3,
  q: BY_CODE.KeyQ,
  w: BY_CODE.KeyW,
  e: BY_CODE.KeyE,
  r: BY_CODE.KeyR,
  s: BY_CODE.KeyS,
  d: BY_CODE.KeyD,
  t: BY_CODE.KeyT,
  y: BY_CODE.KeyY,
};

export interface KeyLike {
  key: string;
  code: string;
  repeat?: boolean;
  isComposing?: boolean;
  keyCode?: number;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

/** The key's action; letters and digits by their physical key too, so other layouts work. */
export function keyAction(event: KeyLike): KeyAction | null {
  if (event.isComposing || event.keyCode === 229) return null;
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === 'Enter') return { kind: 'save' };
  if (event.key === 'ArrowLeft') return { kind: 'back' };
  if (event.key === ' ' || event.code === 'Space') return { kind: 'play' };
  return BY_CODE[event.code] ?? BY_KEY[event.key.toLowerCase()] ?? null;
}

/** Applies a choice to a sheet; the same sheet when nothing changes. */
export function applyChoice(sheet: Sheet, action: KeyAction, clip: OrnekKlip): Sheet {
  switch (action.kind) {
    case 'mekan':
      return { ...sheet, mekan: action.value };
    case 'kadraj':
      return { ...sheet, kadraj: action.value };
    case 'toggle':
      return { ...sheet, [action.value]: !sheet[action.value] };
    case 'subject': {
      const subject = shownSubjects(clip)[action.index];
      if (!subject) return sheet;
      const wrong = sheet.yanlis.includes(subject.anahtar);
      return { ...sheet, yanlis: wrong ? sheet.yanlis.filter((k) => k !== subject.anahtar) : [...sheet.yanlis, subject.anahtar] };
    }
    default:
      return sheet;
  }
}

export const STATUS_KEY: Record<CipSonucu['durum'], string> = {
  gecti: 'sense_olcum.passed',
  gecmedi: 'sense_olcum.failed',
  yetersiz: 'sense_olcum.few',
};
