export interface MhlFileRow {
  sira: number;
  yol: string;
}

export interface MhlVerifyResult {
  toplam: number;
  saglam: number;
  degismis: MhlFileRow[];
  eksik: MhlFileRow[];
  okunamayan: MhlFileRow[];
  durduruldu: boolean;
  /** Listed but not checked: a hash format the application does not know, an entry it cannot read, a folder hash. */
  denetlenmeyen: MhlFileRow[];
}

export interface SkippedFile {
  yol: string;
  neden: string;
  disk: string | null;
}

export interface MhlRepairResult {
  onarilan: string[];
  atlanan: SkippedFile[];
  mhl_hatasi: string | null;
  durduruldu: boolean;
}

/** The exact answer that means the folder has no hash list. */
export const NO_HASH_LIST = 'mhl.kayit_yok';

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const o = (v: unknown) => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});
const rows = (v: unknown): MhlFileRow[] => (Array.isArray(v) ? v.map((x) => ({ sira: n(o(x).sira), yol: String(o(x).yol ?? '') })) : []);

export function readVerifyResult(raw: unknown): MhlVerifyResult {
  const r = o(raw);
  return {
    toplam: n(r.toplam),
    saglam: n(r.saglam),
    degismis: rows(r.degismis),
    eksik: rows(r.eksik),
    okunamayan: rows(r.okunamayan),
    durduruldu: r.durduruldu === true,
    denetlenmeyen: rows(r.denetlenmeyen),
  };
}

export function readRepairResult(raw: unknown): MhlRepairResult {
  const r = o(raw);
  return {
    onarilan: Array.isArray(r.onarilan) ? r.onarilan.map(String) : [],
    atlanan: Array.isArray(r.atlanan)
      ? r.atlanan.map((x) => ({
          yol: String(o(x).yol ?? ''),
          neden: String(o(x).neden ?? 'basarisiz'),
          disk: typeof o(x).disk === 'string' ? (o(x).disk as string) : null,
        }))
      : [],
    mhl_hatasi: typeof r.mhl_hatasi === 'string' ? r.mhl_hatasi : null,
    durduruldu: r.durduruldu === true,
  };
}

/** The failed files a repair should copy again, in verification order. */
export function repairPaths(result: MhlVerifyResult): string[] {
  return [...result.degismis, ...result.eksik, ...result.okunamayan].sort((a, b) => a.sira - b.sira).map((r) => r.yol);
}

export interface VerifyProgress {
  biten: number;
  toplam: number;
  dosya: string;
  durum: string;
}

export function readVerifyProgress(raw: unknown): VerifyProgress {
  const r = o(raw);
  return { biten: n(r.biten), toplam: n(r.toplam), dosya: String(r.dosya ?? ''), durum: String(r.durum ?? 'saglam') };
}

/** The failed files seen so far during a verification, from its events. */
export function failedSoFar(seen: Map<string, string>, p: VerifyProgress): Map<string, string> {
  // an unchecked file has not failed: nothing says its bytes changed
  if (p.dosya === '' || p.durum === 'saglam' || p.durum === 'denetlenmeyen') return seen;
  const next = new Map(seen);
  next.set(p.dosya, p.durum);
  return next;
}
