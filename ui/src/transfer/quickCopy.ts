import { formatNumber, translate } from '../i18n/i18n';

export interface AktarimKoku {
  path: string;
  only: string[] | null;
}

/** The sources of a quick copy: each non-phone root's chosen entries, else the root itself. */
export function quickCopySources(roots: AktarimKoku[]): string[] {
  return roots.filter((r) => !r.path.startsWith('iphone:')).flatMap((r) => (r.only && r.only.length > 0 ? r.only : [r.path]));
}

export interface QuickCopyStatus {
  calisiyor: boolean;
  dosya: number;
  dosya_toplam: number;
  bayt: number;
  bayt_toplam: number;
}

export interface QuickCopyResult {
  kopyalanan: number;
  bayt: number;
  yeniden_adlandirilan: number;
  durduruldu: boolean;
  hatali: string[];
  hedef: string;
}

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function readStatus(raw: unknown): QuickCopyStatus {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    calisiyor: r.calisiyor === true,
    dosya: n(r.dosya),
    dosya_toplam: n(r.dosya_toplam),
    bayt: n(r.bayt),
    bayt_toplam: n(r.bayt_toplam),
  };
}

export function readResult(raw: unknown): QuickCopyResult {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    kopyalanan: n(r.kopyalanan),
    bayt: n(r.bayt),
    yeniden_adlandirilan: n(r.yeniden_adlandirilan),
    durduruldu: r.durduruldu === true,
    hatali: Array.isArray(r.hatali) ? r.hatali.filter((x): x is string => typeof x === 'string') : [],
    hedef: typeof r.hedef === 'string' ? r.hedef : '',
  };
}

export function formatBytes(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${formatNumber(Number(value.toFixed(digits)))} ${units[unit]}`;
}

/** Sizes the catalogue gives in whole megabytes or gigabytes, written as every other size. */
export const formatMegabytes = (mb: number): string => formatBytes(mb * 1_000_000);
export const formatGigabytes = (gb: number): string => formatBytes(gb * 1_000_000_000);

/** The bar's share: bytes done of bytes planned, full when the copy has answered. */
export function barRatio(status: QuickCopyStatus | null, done: boolean): number {
  if (done) return 1;
  if (!status || status.bayt_toplam <= 0) return 0;
  return Math.min(1, status.bayt / status.bayt_toplam);
}

export function progressText(status: QuickCopyStatus | null, measure: { dosya: number; bayt: number } | null): string {
  if (status && status.dosya_toplam > 0) {
    return translate('hizli_kopya.ilerleme', {
      n: formatNumber(status.dosya),
      toplam: formatNumber(status.dosya_toplam),
      bayt: formatBytes(status.bayt),
      toplam_bayt: formatBytes(status.bayt_toplam),
    });
  }
  if (measure) return translate('hizli_kopya.olcu', { count: measure.dosya, size: formatBytes(measure.bayt) });
  return translate('common.loading');
}

export function resultText(result: QuickCopyResult): string {
  const parts = [translate(result.durduruldu ? 'hizli_kopya.durduruldu' : 'hizli_kopya.bitti', { count: result.kopyalanan })];
  if (result.yeniden_adlandirilan > 0) parts.push(translate('hizli_kopya.yeniden', { count: result.yeniden_adlandirilan }));
  if (result.hatali.length > 0) parts.push(translate('hizli_kopya.hatali', { count: result.hatali.length }));
  return parts.join(' · ');
}
