import { translate } from '../i18n/i18n';

export interface ClockRow {
  anahtar: string;
  ad: string;
  adet: number;
  fark: number;
  oneri: number | null;
  oneri_kaynagi: 'gps' | 'telefon' | null;
}

export const MAX_DAYS = 7300;

export function readClockRows(raw: unknown): ClockRow[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof r.anahtar === 'string')
    .map((r) => {
      const oneri = typeof r.oneri === 'number' ? r.oneri : null;
      const kaynak = r.oneri_kaynagi === 'gps' || r.oneri_kaynagi === 'telefon' ? r.oneri_kaynagi : null;
      return {
        anahtar: r.anahtar as string,
        ad: typeof r.ad === 'string' ? r.ad : (r.anahtar as string),
        adet: typeof r.adet === 'number' ? r.adet : 0,
        fark: typeof r.fark === 'number' ? r.fark : 0,
        oneri: oneri !== null && kaynak !== null ? oneri : null,
        oneri_kaynagi: oneri !== null ? kaynak : null,
      };
    });
}

export interface OffsetEntry {
  days: string;
  hours: string;
  minutes: string;
  seconds: string;
  /** ahead: the camera's clock ran fast, so its clips move earlier */
  direction: 'behind' | 'ahead';
}

/** The entered offset in seconds, or the key of what is wrong with it. */
export function entryToSeconds(e: OffsetEntry): { seconds: number } | { error: string } {
  const parts = [e.days, e.hours, e.minutes, e.seconds].map((t) => (t.trim() === '' ? 0 : Number(t.trim())));
  if (parts.some((n) => !Number.isInteger(n) || n < 0)) return { error: 'cameras.clock.whole_numbers' };
  const [d, h, m, s] = parts;
  if (h > 23 || m > 59 || s > 59) return { error: 'cameras.clock.range' };
  if (d > MAX_DAYS || (d === MAX_DAYS && h + m + s > 0)) return { error: 'cameras.clock.too_far' };
  const total = ((d * 24 + h) * 60 + m) * 60 + s;
  return { seconds: e.direction === 'ahead' ? -total : total };
}

/** "2 d 3 h 4 min 5 s behind", the words of the user's language. */
export function offsetText(seconds: number): string {
  if (seconds === 0) return translate('cameras.clock.right');
  const a = Math.abs(seconds);
  const d = Math.floor(a / 86400);
  const h = Math.floor((a % 86400) / 3600);
  const m = Math.floor((a % 3600) / 60);
  const s = a % 60;
  const span = translate('cameras.clock.span', { d, h, m, s });
  return translate(seconds > 0 ? 'cameras.clock.behind' : 'cameras.clock.ahead', { span });
}
