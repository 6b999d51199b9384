import type { ClipRow } from '../app/library';
import { formatDay, formatMoment, formatSpan, hasKey, translate } from '../i18n/i18n';
import type { NavState } from '../nav/navigation';

export interface Evidence {
  source: string;
  timestamp_ms: number | null;
  snippet: string | null;
  source_rank: number | null;
  score: number | null;
}

export type Band = 'kesin' | 'sinirda' | 'golge';

export interface SearchResult {
  clip_id: number;
  rank: number;
  clip: ClipRow;
  evidence: Evidence[];
  band: Band;
}

export interface CountRow {
  id: number;
  name: string;
  label: string;
  count: number;
  an?: number;
  yuva?: number;
}

export interface ChannelCoverage {
  enabled: boolean;
  available: boolean;
  searchable: boolean;
  analyzed: number;
  total: number;
}

export interface SearchCoverage {
  core_text: ChannelCoverage;
  speech: ChannelCoverage;
  ocr: ChannelCoverage;
  visual: ChannelCoverage;
}

export interface SearchAnswer {
  results: SearchResult[];
  ids: number[];
  total: number;
  text_ids: number[];
  visual_ids: number[];
  visual_used: boolean;
  visual_skip: string | null;
  moments: [number, number][];
  metinler: string[];
  coverage?: SearchCoverage;
  sayilar: CountRow[];
  gorsel_belirgin: number[];
}

export interface SearchScope {
  filter: 'all';
  collection: number;
  tag: string;
  filters: string[];
}

/** The view a search runs in: its folder, tag and filters, plus the day or shoot it shows. */
export function searchScope(nav: NavState): SearchScope {
  const filters = [...nav.aktifFiltreler];
  if (nav.scope.startsWith('date:') || nav.scope.startsWith('session:')) filters.push(nav.scope);
  return { filter: 'all', collection: nav.colFilter, tag: nav.tagFilter, filters };
}

/** How many borderline results are kept after the certain ones. */
export const GUESS_CAP = 24;
/** So few kept results with a visual hit are worth showing even when none is certain. */
const FEW_WITH_VISUAL = 5;

const VECTOR_TEXT_SOURCES = new Set(['speech', 'ocr']);

/** Results that stand out: clear visual hits and results found by speech or screen-text vectors. */
export function prominentIds(answer: Pick<SearchAnswer, 'results' | 'gorsel_belirgin'>): Set<number> {
  const ids = new Set(answer.gorsel_belirgin);
  for (const r of answer.results) {
    if (r.evidence.some((e) => VECTOR_TEXT_SOURCES.has(e.source) && e.source_rank !== null)) ids.add(r.clip_id);
  }
  return ids;
}

export interface Shown {
  /** What the first screen shows. */
  shown: SearchResult[];
  /** The rest, in the order an expanded list appends it: kept results that were hidden, then the cut ones. */
  rest: SearchResult[];
}

/**
 * Keeps every certain result and the first borderline ones; the kept results
 * are shown only when something among them is trustworthy, else none is.
 */
export function displayRule(results: SearchResult[], prominent: Set<number>, visualIds: Set<number>): Shown {
  const kept: SearchResult[] = [];
  const cut: SearchResult[] = [];
  let guesses = 0;
  for (const r of results) {
    if (r.band === 'kesin') kept.push(r);
    else if (guesses < GUESS_CAP) {
      guesses++;
      kept.push(r);
    } else cut.push(r);
  }
  const trusted = kept.some((r) => r.band === 'kesin' || prominent.has(r.clip_id));
  const fewVisual = kept.length <= FEW_WITH_VISUAL && kept.some((r) => visualIds.has(r.clip_id));
  if (trusted || fewVisual) return { shown: kept, rest: cut };
  return { shown: [], rest: [...kept, ...cut] };
}

/** The results of an answer as the grid shows them, with the certainly excluded clips taken out. */
export function shownResults(answer: SearchAnswer, excluded: ReadonlySet<number>): Shown {
  const results = answer.results.filter((r) => !excluded.has(r.clip_id));
  return displayRule(results, prominentIds(answer), new Set(answer.visual_ids));
}

export interface ExclusionAnswer {
  kesin: number[];
  tahmin: number;
}

export function exclusionHintKey({ kesin, tahmin }: ExclusionAnswer): string {
  if (kesin.length > 0) return tahmin > 0 ? 'search.exclude_hint_removed_kept' : 'search.exclude_hint_removed';
  return tahmin > 0 ? 'search.exclude_hint_none_guess' : 'search.exclude_hint_none';
}

export interface CoverageNotice {
  analyzed: number;
  total: number;
}

/** How far the analysing channels have come, when one that can analyse now is still behind. */
export function coverageNotice(coverage: SearchCoverage | null | undefined): CoverageNotice | null {
  if (!coverage) return null;
  const behind = [coverage.speech, coverage.visual, coverage.ocr].filter(
    (c) => c && c.enabled && c.available && c.total > 0 && c.analyzed < c.total,
  );
  if (behind.length === 0) return null;
  return { analyzed: Math.min(...behind.map((c) => c.analyzed)), total: Math.max(...behind.map((c) => c.total)) };
}

/** The channels the consent dialog offers, in the order it lists them. */
export function consentChannels(analysisStatus: unknown): string[] {
  const offered = (analysisStatus as { kanallar?: unknown } | null)?.kanallar;
  if (!Array.isArray(offered)) return [];
  return ['speech', 'visual', 'text'].filter((c) => offered.includes(c));
}

const SUPERSEDED = 'search.superseded';

/** A search replaced by a newer one ends with this text; the page drops it without a word. */
export function isSuperseded(failure: unknown): boolean {
  const text = failure instanceof Error ? failure.message : String(failure);
  return text.includes(SUPERSEDED);
}

/**
 * The text a count chip shows: its own label, else a name made from its key
 * (a tag, a camera, a shoot, a day, an import's start) or the dictionary's
 * name for the key without its remark in parentheses.
 */
export function chipLabel(row: Pick<CountRow, 'name' | 'label' | 'an'>): string {
  if (row.label.trim() !== '') return row.label;
  const { name } = row;
  if (name.startsWith('etiket:')) return `#${name.slice('etiket:'.length)}`;
  if (name.startsWith('cam:')) return name.slice('cam:'.length);
  if (name.startsWith('date:')) return formatDay(name.slice('date:'.length));
  const shoot = /^session:(-?\d+)-(-?\d+)$/.exec(name);
  if (shoot && Number(shoot[1]) > 0) return formatSpan(Number(shoot[1]), Number(shoot[2]));
  if (name.startsWith('parti:') && typeof row.an === 'number' && row.an > 0) return formatMoment(row.an);
  const key = `filter.${name}`;
  if (hasKey(key)) {
    const text = translate(key);
    const named = text.split(' (')[0].trim();
    if (named !== '') return named;
  }
  return name;
}

export interface SplitChip {
  terim: string;
  suzgecler: string[];
}

/** Splits a chip's text into the filter words it names and the term left over. */
export function splitChip(text: string, known: readonly CountRow[]): SplitChip {
  const byWord = new Map<string, string>();
  for (const row of known) {
    byWord.set(row.name.toLocaleLowerCase(), row.name);
    if (row.label.trim() !== '') byWord.set(row.label.toLocaleLowerCase(), row.name);
  }
  const words: string[] = [];
  const suzgecler: string[] = [];
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const key = byWord.get(word.toLocaleLowerCase());
    if (key && !suzgecler.includes(key)) suzgecler.push(key);
    else if (!key) words.push(word);
  }
  return { terim: words.join(' '), suzgecler };
}
