// The developer panel's performance run; loaded only when a run starts.
import type { PageServices } from '../bridge/services';

export interface BackendStep {
  ad: string;
  aciklama: string;
  birim: string;
  miktar: number;
  ilk_ms: number;
  en_iyi_ms: number;
  ortanca_ms: number;
  en_kotu_ms: number;
}
export interface BackendPart {
  klip_sayisi: number;
  veritabani_bayt: number;
  adimlar: BackendStep[];
}
export interface PageStep {
  ad: string;
  aciklama: string;
  ms: number | null;
  not: string;
}
export interface ScrollStats {
  bosKare: number;
  cizimMs: number;
  cizimSayisi: number;
  kareP50: number;
  kareP95: number;
  kareEnKotu: number;
  gecKare: number;
  kapakP95: number;
  kapakEnKotu: number;
  boyanan: number;
  mesafe: number;
  kartBoyu: number;
}
export interface PerformanceResult {
  tarih: string;
  cekirdek: number;
  bellek_gb: number | null;
  arkaUc: BackendPart;
  onYuz: PageStep[];
  kaydirma: ScrollStats | null;
  hareketAzaltma: boolean;
}

export interface RunEnv {
  now(): number;
  frame(): Promise<number>;
  grid(): HTMLElement | null;
  scrollStats(): ScrollStats | null;
  cores: number;
  memoryGb: number | null;
  reducedMotion: boolean;
  date(): Date;
}

const LIST_ARGS = {
  sort: 'mtime',
  dir: 'desc',
  query: '',
  filter: '',
  tag: '',
  collection: 0,
  scope: 'all',
  anchor: 0,
  filters: [] as string[],
};
const SCROLL_MS = 2000;
const SCROLL_STEP = 40;
const DROPPED_FRAME_MS = 33;

async function timed<T>(env: RunEnv, body: () => Promise<T>): Promise<[number, T]> {
  const start = env.now();
  const value = await body();
  return [env.now() - start, value];
}

const countOf = (rows: unknown) => (Array.isArray(rows) ? rows.length : 0);

export async function runPerformance(services: PageServices, env: RunEnv): Promise<PerformanceResult> {
  const arkaUc = await services.invoke<BackendPart>('olcum_kosumu', { tur: 5 });
  const steps: PageStep[] = [];
  const [ipc, rows] = await timed(env, () => services.invoke('list_videos', LIST_ARGS));
  steps.push({ ad: 'IPC turu (list_videos)', aciklama: 'Kitaplık listesinin bir gidiş dönüşü.', ms: ipc, not: `${countOf(rows)} satır` });
  const [filter] = await timed(env, async () => {
    await services.invoke('list_videos', { ...LIST_ARGS, filters: ['dikey'] });
    await env.frame();
    await env.frame();
  });
  steps.push({ ad: 'Filtre değişimi → boyama', aciklama: 'Bir filtre seçilince yeni listenin ekrana gelişi.', ms: filter, not: '' });
  const [search, hits] = await timed(env, () => services.invoke('list_videos', { ...LIST_ARGS, query: 'a' }));
  steps.push({ ad: 'Arama (tek harf)', aciklama: 'Tek harflik bir aramanın yanıtı.', ms: search, not: `${countOf(hits)} sonuç` });
  steps.push(await scrollStep(env));
  return {
    tarih: env.date().toISOString(),
    cekirdek: env.cores,
    bellek_gb: env.memoryGb,
    arkaUc,
    onYuz: steps,
    kaydirma: env.scrollStats(),
    hareketAzaltma: env.reducedMotion,
  };
}

async function scrollStep(env: RunEnv): Promise<PageStep> {
  const base = { ad: 'Kaydırma akıcılığı', aciklama: 'Izgara iki saniye boyunca her karede 40 piksel kaydırılır; en kötü kare süresi.' };
  const grid = env.grid();
  if (!grid || grid.scrollHeight - grid.clientHeight <= SCROLL_STEP) return { ...base, ms: null, not: 'atlandı: kaydırılacak ızgara yok' };
  const startTop = grid.scrollTop;
  const start = env.now();
  let last = await env.frame();
  let worst = 0;
  let dropped = 0;
  while (env.now() - start < SCROLL_MS) {
    grid.scrollTop += SCROLL_STEP;
    const t = await env.frame();
    const frame = t - last;
    last = t;
    worst = Math.max(worst, frame);
    if (frame > DROPPED_FRAME_MS) dropped += 1;
  }
  grid.scrollTop = startTop;
  return { ...base, ms: worst, not: `${dropped} kare düştü` };
}

export function bytesText(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function durationText(ms: number | null): string {
  if (ms === null) return '—';
  return ms < 1000 ? `${ms.toFixed(1)} ms` : `${(ms / 1000).toFixed(2)} sn`;
}

/** The Markdown report the panel shows and copies. */
export function performanceReport(r: PerformanceResult): string {
  const out: string[] = ['# Corvak — performans ölçümü', ''];
  out.push(`- Tarih: ${r.tarih}`);
  out.push(`- Klip sayısı: ${r.arkaUc.klip_sayisi}`);
  out.push(`- Katalog boyutu: ${bytesText(r.arkaUc.veritabani_bayt)}`);
  out.push(`- Çekirdek: ${r.cekirdek}`);
  out.push(`- Bellek: ${r.bellek_gb === null ? 'bilinmiyor' : `${r.bellek_gb} GB`}`);
  if (r.hareketAzaltma) out.push('', '> Not: sistemde hareketi azaltma açık; canlandırmalar ölçüme girmedi.');
  out.push('', '## Kullanıcının hissettiği süre (ön yüz)', '', '| Adım | Süre | Not |', '| --- | --- | --- |');
  for (const s of r.onYuz) out.push(`| ${s.ad} | ${durationText(s.ms)} | ${s.not} |`);
  if (r.kaydirma) {
    const k = r.kaydirma;
    out.push('', '| Kaydırma | Değer |', '| --- | --- |');
    out.push(`| Kare p95 | ${durationText(k.kareP95)} |`, `| Geç kare | ${k.gecKare} |`, `| Boş kare | ${k.bosKare} |`);
  }
  out.push(
    '',
    '## Arka uç (yalnız veritabanı)',
    '',
    '| Adım | İlk | En iyi | Ortanca | En kötü | Üretilen |',
    '| --- | --- | --- | --- | --- | --- |',
  );
  for (const s of r.arkaUc.adimlar) {
    out.push(
      `| ${s.ad} | ${durationText(s.ilk_ms)} | ${durationText(s.en_iyi_ms)} | ${durationText(s.ortanca_ms)} | ${durationText(s.en_kotu_ms)} | ${s.miktar} ${s.birim} |`,
    );
  }
  out.push('');
  for (const s of r.arkaUc.adimlar) out.push(`- **${s.ad}**: ${s.aciklama}`);
  out.push(
    '',
    '## Nasıl okunur',
    '',
    'Ön yüz adımları kullanıcının beklediği süreyi, arka uç adımları yalnız veritabanının payını gösterir. 100 ms altı anlık hissedilir; 1 sn üstü bekleme olarak fark edilir. En kötü değer ilk ölçümden geliyorsa önbellek henüz ısınmamıştır.',
  );
  return out.join('\n');
}
