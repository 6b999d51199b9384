/** One sentence of a clip's transcript as `klip_konusmasi` answers it. */
export interface Sentence {
  /** Start after fitting to the speech, in ms. */
  ms: number;
  metin: string;
  /** Word confidences 0–100, empty after a correction, null when none are stored. */
  guven: number[] | null;
  /** End after fitting, or null. */
  son: number | null;
  /** The start as stored: the key a correction names. */
  kayitMs: number;
}

export type ClipTranscript = { hal: 'var'; cumleler: Sentence[] } | { hal: 'bos' } | { hal: 'gosterilemez' };

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The answer read as the view uses it: anything but "var" or "bos" is a transcript it cannot show. */
export function readTranscript(raw: unknown): ClipTranscript {
  if (!raw || typeof raw !== 'object') return { hal: 'gosterilemez' };
  const answer = raw as { hal?: unknown; cumleler?: unknown };
  if (answer.hal === 'bos') return { hal: 'bos' };
  if (answer.hal !== 'var' || !Array.isArray(answer.cumleler)) return { hal: 'gosterilemez' };
  const cumleler: Sentence[] = [];
  for (const row of answer.cumleler) {
    if (!Array.isArray(row) || row.length < 5) continue;
    const ms = num(row[0]);
    const kayitMs = num(row[4]);
    if (ms === null || kayitMs === null || typeof row[1] !== 'string') continue;
    const guven = Array.isArray(row[2]) ? row[2].filter((n): n is number => typeof n === 'number') : null;
    cumleler.push({ ms, metin: row[1], guven, son: num(row[3]), kayitMs });
  }
  return { hal: 'var', cumleler };
}

export const words = (text: string) => text.split(/\s+/).filter((w) => w !== '');

/**
 * The words with the confidence to show for each: only when there is exactly
 * one number per word and at least one is below 50; otherwise no word is marked.
 */
export function doubtfulWords(sentence: Sentence): { word: string; doubt: number | null }[] {
  const list = words(sentence.metin);
  const g = sentence.guven;
  const marked = !!g && g.length === list.length && g.some((n) => n < 50);
  return list.map((word, i) => ({ word, doubt: marked && g![i] < 50 ? g![i] : null }));
}

/** The sentence under the playhead: from its start up to its end, or up to the next start. */
export function currentSentence(sentences: readonly Sentence[], ms: number): number {
  for (let i = sentences.length - 1; i >= 0; i--) {
    const s = sentences[i];
    if (ms < s.ms) continue;
    const next = sentences[i + 1]?.ms ?? Infinity;
    const end = s.son ?? next;
    return ms < end ? i : -1;
  }
  return -1;
}

/** The text a correction sends: trimmed, runs of blanks made one; null when it equals the sentence. */
export function correctionText(sentence: Sentence, edited: string): string | null {
  const text = words(edited).join(' ');
  return text === sentence.metin ? null : text;
}
