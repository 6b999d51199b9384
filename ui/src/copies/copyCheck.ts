/** The byte check's progress as the page shows it: never 100 before the answer. */
export function checkPercent(progress: { okunan?: unknown; toplam?: unknown } | null, done: boolean): number {
  if (done) return 100;
  const read = Number(progress?.okunan);
  const total = Number(progress?.toplam);
  if (!Number.isFinite(read) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.min(99, Math.max(0, Math.floor((read / total) * 100)));
}

export interface CopyCheckResult {
  grup: number;
  elenen: number[];
  farkli: number;
  baglanti_yok: number;
  iki_keep: number;
  iptal: boolean;
}

export function readCheckResult(raw: unknown): CopyCheckResult {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    grup: n(r.grup),
    elenen: Array.isArray(r.elenen) ? r.elenen.filter((x): x is number => typeof x === 'number') : [],
    farkli: n(r.farkli),
    baglanti_yok: n(r.baglanti_yok),
    iki_keep: n(r.iki_keep),
    iptal: r.iptal === true,
  };
}

/** The result sentences, as dictionary keys with their counts. */
export function resultLines(r: CopyCheckResult): { key: string; params?: { count: number } }[] {
  if (r.iptal) return [{ key: 'kopyaele.iptal' }];
  const lines: { key: string; params?: { count: number } }[] = [
    r.elenen.length > 0 ? { key: 'kopyaele.sonuc_elenen', params: { count: r.elenen.length } } : { key: 'kopyaele.sonuc_hic' },
  ];
  if (r.farkli > 0) lines.push({ key: 'kopyaele.sonuc_farkli', params: { count: r.farkli } });
  if (r.baglanti_yok > 0) lines.push({ key: 'kopyaele.sonuc_baglanti', params: { count: r.baglanti_yok } });
  if (r.iki_keep > 0) lines.push({ key: 'kopyaele.sonuc_iki_keep', params: { count: r.iki_keep } });
  if (r.elenen.length > 0) lines.push({ key: 'kopyaele.sonuc_geri' });
  return lines;
}

export interface CopyLocation {
  row: { id: number; name?: string; path?: string; [k: string]: unknown };
  birim: string;
  tur: 'kart' | 'ic' | 'ag' | 'disk';
}

export function readLocations(raw: unknown): CopyLocation[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((x) => x && typeof x === 'object' && typeof (x as { row?: { id?: unknown } }).row?.id === 'number')
    .map((x) => {
      const r = x as Record<string, unknown>;
      const tur = ['kart', 'ic', 'ag', 'disk'].includes(String(r.tur)) ? (r.tur as CopyLocation['tur']) : 'disk';
      return { row: r.row as CopyLocation['row'], birim: typeof r.birim === 'string' ? r.birim : '', tur };
    });
}

export function whereKey(tur: CopyLocation['tur']): string {
  return { kart: 'dupes.where_card', ic: 'dupes.where_internal', ag: 'dupes.where_network', disk: 'dupes.where_disk' }[tur];
}
