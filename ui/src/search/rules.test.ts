import { describe, expect, it } from 'vitest';
import { DEFAULT_NAV } from '../nav/navigation';
import {
  consentChannels,
  coverageNotice,
  displayRule,
  exclusionHintKey,
  isSuperseded,
  prominentIds,
  searchScope,
  shownResults,
  splitChip,
  type Band,
  type ChannelCoverage,
  type SearchAnswer,
  type SearchResult,
} from './rules';

const result = (id: number, band: Band, evidence: SearchResult['evidence'] = []): SearchResult => ({
  clip_id: id,
  rank: id,
  clip: { id, name: `c${id}.mp4` },
  evidence,
  band,
});
const many = (from: number, n: number, band: Band) => Array.from({ length: n }, (_, i) => result(from + i, band));

describe('the display rule', () => {
  const cases: [string, SearchResult[], number[], number[], number][] = [
    ['3 certain and 30 borderline keep the certain and 24 guesses', [...many(1, 3, 'kesin'), ...many(10, 30, 'sinirda')], [], [], 27],
    ['none certain, 5 borderline, one with a visual hit', many(1, 5, 'sinirda'), [], [3], 5],
    ['none certain, 6 borderline, one with a visual hit', many(1, 6, 'sinirda'), [], [3], 0],
    ['none certain, 6 borderline, none prominent', many(1, 6, 'sinirda'), [], [], 0],
    ['none certain, 30 borderline, one prominent', many(1, 30, 'golge'), [7], [], 24],
    ['no results', [], [], [], 0],
  ];
  for (const [name, results, prominent, visual, shown] of cases) {
    it(name, () => {
      const out = displayRule(results, new Set(prominent), new Set(visual));
      expect(out.shown.length).toBe(shown);
      expect(out.shown.length + out.rest.length).toBe(results.length);
    });
  }

  it('keeps the result order, certain results placed among the guesses where they stood', () => {
    const results = [result(1, 'sinirda'), result(2, 'kesin'), ...many(10, 25, 'sinirda'), result(3, 'kesin')];
    const out = displayRule(results, new Set(), new Set());
    const ids = out.shown.map((r) => r.clip_id);
    expect(out.rest.map((r) => r.clip_id)).toEqual([33, 34]);
    expect(ids.slice(0, 2)).toEqual([1, 2]);
    expect(ids.at(-1)).toBe(3);
    expect(ids).not.toContain(33);
    expect(ids.length).toBe(26);
  });

  it('counts speech and screen-text vector evidence as prominent, field evidence not', () => {
    const vector = { source: 'speech', timestamp_ms: 1200, snippet: 'deniz', source_rank: 1, score: 0.5 };
    const field = { source: 'speech', timestamp_ms: 1200, snippet: 'deniz', source_rank: null, score: null };
    const answer = {
      results: [result(1, 'sinirda', [vector]), result(2, 'sinirda', [field]), result(3, 'sinirda', [{ ...vector, source: 'visual' }])],
      gorsel_belirgin: [9],
    };
    expect([...prominentIds(answer)].sort()).toEqual([1, 9]);
  });

  it('takes the certainly excluded clips out before the rule runs', () => {
    const answer = {
      results: [result(1, 'kesin'), ...many(10, 6, 'sinirda')],
      gorsel_belirgin: [],
      visual_ids: [],
    } as unknown as SearchAnswer;
    expect(shownResults(answer, new Set()).shown.length).toBe(7);
    // the only certain clip excluded: six guesses, nothing trustworthy left
    const hidden = shownResults(answer, new Set([1]));
    expect(hidden.shown.length).toBe(0);
    // the expanded list still holds them, in their order
    expect(hidden.rest.map((r) => r.clip_id)).toEqual([10, 11, 12, 13, 14, 15]);
  });
});

describe('exclusion hints', () => {
  const cases: [number[], number, string][] = [
    [[1, 2], 0, 'search.exclude_hint_removed'],
    [[1, 2], 3, 'search.exclude_hint_removed_kept'],
    [[], 3, 'search.exclude_hint_none_guess'],
    [[], 0, 'search.exclude_hint_none'],
  ];
  for (const [kesin, tahmin, key] of cases)
    it(`kesin ${kesin.length}, tahmin ${tahmin}`, () => expect(exclusionHintKey({ kesin, tahmin })).toBe(key));

  it('splits a chip into the filter words it names and the rest', () => {
    const known = [
      { id: 0, name: 'short', label: 'Short', count: 2 },
      { id: 0, name: 'etiket:gece', label: '', count: 1 },
    ];
    expect(splitChip('short  gece deniz', known)).toEqual({ terim: 'gece deniz', suzgecler: ['short'] });
    expect(splitChip('etiket:gece', known)).toEqual({ terim: '', suzgecler: ['etiket:gece'] });
  });
});

describe('coverage', () => {
  const ch = (analyzed: number, total: number, on = true): ChannelCoverage => ({
    enabled: on,
    available: on,
    searchable: on,
    analyzed,
    total,
  });
  it('names the least analysed and the largest total of the channels behind', () => {
    expect(coverageNotice({ core_text: ch(10, 10), speech: ch(3, 10), visual: ch(5, 10), ocr: ch(0, 10, false) })).toEqual({
      analyzed: 3,
      total: 10,
    });
  });
  it('says nothing when all is analysed, the library is empty or the channel cannot analyse', () => {
    expect(coverageNotice({ core_text: ch(10, 10), speech: ch(10, 10), visual: ch(10, 10), ocr: ch(10, 10) })).toBeNull();
    expect(coverageNotice({ core_text: ch(0, 0), speech: ch(0, 0), visual: ch(0, 0), ocr: ch(0, 0) })).toBeNull();
    expect(coverageNotice({ core_text: ch(4, 4), speech: { ...ch(0, 4), available: false }, visual: ch(4, 4), ocr: ch(4, 4) })).toBeNull();
    expect(coverageNotice(null)).toBeNull();
  });
  it('offers the channels in the order speech, visual, text', () => {
    expect(consentChannels({ kanallar: ['visual', 'text', 'speech'] })).toEqual(['speech', 'visual', 'text']);
    expect(consentChannels({ kanallar: ['text', 'other'] })).toEqual(['text']);
    expect(consentChannels(null)).toEqual([]);
  });
});

describe('the scope and errors', () => {
  it('sends the open folder, tag and filters, with the day of a day view', () => {
    expect(searchScope({ ...DEFAULT_NAV, colFilter: 4, tagFilter: 'gece', aktifFiltreler: ['short'], scope: 'date:2024-05-01' })).toEqual({
      filter: 'all',
      collection: 4,
      tag: 'gece',
      filters: ['short', 'date:2024-05-01'],
    });
    expect(searchScope({ ...DEFAULT_NAV, scope: 'dupes' }).filters).toEqual([]);
  });
  it('recognises a superseded search in any wording around the key', () => {
    expect(isSuperseded('search.superseded')).toBe(true);
    expect(isSuperseded(new Error('komut: search.superseded'))).toBe(true);
    expect(isSuperseded('poisoned lock: another task failed inside')).toBe(false);
  });
});
