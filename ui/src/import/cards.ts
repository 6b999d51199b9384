import type { AktarimKoku } from '../transfer/quickCopy';
import { num, rowsWithPath } from './read';

/** One card of `browse_path`: a folder holding videos, or one video. */
export interface Card {
  yol: string;
  ad: string;
  klasor: boolean;
  video: number;
  yeni: number;
  bayt: number;
  yeni_bayt: number;
  /** Milliseconds (the command answers seconds). */
  ilk: number;
  son: number;
  alt: number;
  okunamadi: boolean;
  tavan: boolean;
  sure_ms: number | null;
  kapak: string | null;
  /** Videos already taken: a verified copy of them stands elsewhere. */
  alinan: number;
  /** The folder holding those copies. */
  hedef: string | null;
}

export const CARD_LIMIT = 500;
export const CHAIN = ' › ';

export function readCards(raw: unknown): Card[] {
  return rowsWithPath(raw).map((r) => ({
    yol: r.yol as string,
    ad: typeof r.ad === 'string' ? r.ad : '',
    klasor: r.klasor === true,
    video: num(r.video),
    yeni: num(r.yeni),
    bayt: num(r.bayt),
    yeni_bayt: num(r.yeni_bayt),
    ilk: num(r.ilk) * 1000,
    son: num(r.son) * 1000,
    alt: num(r.alt),
    okunamadi: r.okunamadi === true,
    tavan: r.tavan === true,
    sure_ms: typeof r.sure_ms === 'number' ? r.sure_ms : null,
    kapak: typeof r.kapak === 'string' ? r.kapak : null,
    alinan: num(r.alinan),
    hedef: typeof r.hedef === 'string' && r.hedef !== '' ? r.hedef : null,
  }));
}

/** The count a card shows: "500+" once the listing stopped at its ceiling. */
export function cardCount(card: Card): string {
  return card.tavan ? `${CARD_LIMIT}+` : String(card.video);
}

/**
 * The card's name and the folders it leads through. A card that stopped at
 * the ceiling shows its own name only: the walk did not reach its bottom.
 */
export function cardTitle(card: Card): { name: string; chain: string[] } {
  const parts = card.ad.split(CHAIN);
  if (card.tavan || parts.length < 2) return { name: parts[0] || card.ad, chain: [] };
  return { name: parts[0], chain: parts.slice(1) };
}

/**
 * What the card says about its videos: how many are new, how many were
 * already copied and verified elsewhere, or that none is left to take.
 */
export function cardState(card: Card): { key: string; count?: number }[] {
  const parts: { key: string; count?: number }[] = [];
  if (card.yeni > 0) parts.push({ key: 'import.kart.yeni', count: card.yeni });
  if (card.alinan > 0)
    parts.push(
      card.yeni === 0 && card.alinan >= card.video
        ? { key: 'import.kart.hepsi_alindi' }
        : { key: 'import.kart.alindi', count: card.alinan },
    );
  if (parts.length === 0) parts.push({ key: 'import.kart.hepsi_var' });
  return parts;
}

/** The answer of a look at a source whose volume stopped answering (the job panel's words). */
export const NOT_ANSWERING_KEY = 'makine.yanit_vermiyor';

/** A permission failure of `browse_path` ("izin: path: reason"). */
export const isPermissionError = (text: string) => text.includes('izin:');

/** The roots of a transfer: the open folder, restricted to the chosen files when any. */
export function transferRoots(folder: string, files: string[]): AktarimKoku[] {
  return [{ path: folder, only: files.length > 0 ? [...files] : null }];
}

/**
 * How deep a chosen folder is followed below its card. Cards lie a few
 * folders deep; a folder that holds a link to itself would never end.
 */
const CHOSEN_DEPTH = 24;

/**
 * The video files of the chosen cards, in the order the cards are shown: a
 * file card is its own path, a folder card is browsed down to its files (a
 * transfer's `only` takes files; the transfer adds their companions itself).
 */
export async function chosenFiles(
  browse: (path: string) => Promise<Card[]>,
  cards: Card[],
  chosen: ReadonlySet<string>,
): Promise<string[]> {
  const files = new Set<string>();
  const walk = async (shown: Card[], depth: number): Promise<void> => {
    for (const card of shown) {
      if (card.okunamadi) continue;
      if (!card.klasor) files.add(card.yol);
      else if (depth < CHOSEN_DEPTH) await walk(await browse(card.yol), depth + 1);
    }
  };
  await walk(
    cards.filter((c) => chosen.has(c.yol)),
    0,
  );
  return [...files];
}

/** The cards that stand for dropped paths: the path itself, or the folder its card opens below it. */
export function droppedCards(cards: Card[], dropped: readonly string[]): string[] {
  return cards.filter((c) => dropped.some((p) => c.yol === p || c.yol.startsWith(p.endsWith('/') ? p : `${p}/`))).map((c) => c.yol);
}

/** `adet` of `import_batch`: the roots' `only` lengths, else the new videos of the cards shown. */
export function importCount(roots: AktarimKoku[], cards: Card[]): number {
  let sum = 0;
  for (const root of roots) {
    if (root.only) sum += root.only.length;
    else sum += cards.reduce((n, c) => n + c.yeni, 0);
  }
  return sum;
}

/** The bytes still new on the cards (for the chosen ones when any). */
export function newBytes(cards: Card[], chosen: Set<string>): number {
  return cards.filter((c) => chosen.size === 0 || chosen.has(c.yol)).reduce((n, c) => n + c.yeni_bayt, 0);
}

/** One progress row per source of a running transfer, from `iceaktar-ilerleme`. */
export interface ProgressRow {
  kaynak: string;
  done: number;
  total: number;
  bayt_biten: number | null;
  bayt_toplam: number | null;
  dosya: string | null;
  basarisiz: number;
  /** Bytes of the whole source read so far and in all, when the event carries them. */
  kaynak_bayt_biten: number | null;
  kaynak_bayt_toplam: number | null;
}

export function readProgress(raw: unknown): ProgressRow | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.kaynak !== 'string') return null;
  return {
    kaynak: r.kaynak,
    done: num(r.done),
    total: num(r.total),
    bayt_biten: typeof r.bayt_biten === 'number' ? r.bayt_biten : null,
    bayt_toplam: typeof r.bayt_toplam === 'number' ? r.bayt_toplam : null,
    dosya: typeof r.dosya === 'string' ? r.dosya : null,
    basarisiz: num(r.basarisiz),
    kaynak_bayt_biten: typeof r.kaynak_bayt_biten === 'number' ? r.kaynak_bayt_biten : null,
    kaynak_bayt_toplam: typeof r.kaynak_bayt_toplam === 'number' && r.kaynak_bayt_toplam > 0 ? r.kaynak_bayt_toplam : null,
  };
}

/** The bytes a progress row shows: of the whole source when known, else of the file in flight. */
export function progressBytes(row: ProgressRow): { done: number; total: number } | null {
  if (row.kaynak_bayt_toplam !== null && row.kaynak_bayt_biten !== null)
    return { done: Math.min(row.kaynak_bayt_biten, row.kaynak_bayt_toplam), total: row.kaynak_bayt_toplam };
  if (row.bayt_toplam !== null && row.bayt_biten !== null) return { done: row.bayt_biten, total: row.bayt_toplam };
  return null;
}

/** How far a source is: its bytes in all when known, else its files and within the current file its bytes. */
export function progressRatio(row: ProgressRow): number {
  if (row.kaynak_bayt_toplam !== null && row.kaynak_bayt_biten !== null) return Math.min(1, row.kaynak_bayt_biten / row.kaynak_bayt_toplam);
  if (row.total <= 0) return 0;
  const partial = row.bayt_toplam && row.bayt_toplam > 0 && row.bayt_biten !== null ? Math.min(1, row.bayt_biten / row.bayt_toplam) : 0;
  return Math.min(1, (Math.min(row.done, row.total) + (row.done < row.total ? partial : 0)) / row.total);
}

/**
 * A copy's count on the status line. The job's count is sent at most four
 * times a second, so a file skipped as already verified right at the start
 * (a resumed card) can be left out of it until the next file ends, minutes
 * later; the sources' own progress counts every file, so the larger count of
 * the same transfer wins.
 */
export function offloadCount<P extends { phase: string; done: number; total: number }>(
  progress: P,
  files: { done: number; total: number } | null,
): P {
  if (progress.phase.split(':')[0] !== 'offload' || !files || files.total !== progress.total) return progress;
  return { ...progress, done: Math.max(progress.done, Math.min(files.done, files.total)) };
}
