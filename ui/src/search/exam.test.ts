import { describe, expect, it } from 'vitest';
import { displayRule, rankFigures, replayRanks, scoreReportLines, worstQueries, type ReplayRow } from './exam';

const replay = (over: Partial<ReplayRow>): ReplayRow => ({
  sorgu: 'q',
  dogrular: [],
  ham: [],
  kesin: [],
  belirgin: [],
  haric: [],
  ortam_farki: false,
  ...over,
});
const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);

describe('the exam panel', () => {
  it('hides guesses without a certain or prominent result, and keeps 24 of them', () => {
    const guesses = replay({ ham: range(1, 30) });
    expect(displayRule(guesses).shown).toEqual([]);
    expect(displayRule(guesses).kept).toEqual(range(1, 24));
    expect(displayRule(guesses).cut).toEqual(range(25, 6));
    expect(displayRule(replay({ ham: range(1, 30), kesin: [28] })).kept).toEqual([...range(1, 24), 28]);
    expect(displayRule(replay({ ham: [1, 2], belirgin: [2] })).shown).toEqual([1, 2]);
  });

  it('ranks a replay raw, on the first screen and expanded, without the excluded clips', () => {
    const cases: [Partial<ReplayRow>, ReturnType<typeof replayRanks>][] = [
      [
        { ham: [5, 6, 7], dogrular: [7] },
        { raw: 3, first: null, expanded: 3 },
      ],
      [
        { ham: [5, 6, 7], dogrular: [7], kesin: [5], haric: [6] },
        { raw: 3, first: 2, expanded: 2 },
      ],
      [
        { ham: [...range(100, 30), 7], dogrular: [7], kesin: [100] },
        { raw: 31, first: null, expanded: 31 },
      ],
      [
        { ham: [], dogrular: [7] },
        { raw: null, first: null, expanded: null },
      ],
    ];
    for (const [row, ranks] of cases) expect(replayRanks(replay(row))).toEqual(ranks);
  });

  it('figures per column and the worst queries first', () => {
    expect(rankFigures([1, 4, null, 20])).toEqual({ top1: 0.25, top10: 0.5, miss: 0.25, mrr: (1 + 0.25 + 0.05) / 4 });
    expect(rankFigures([])).toEqual({ top1: 0, top10: 0, miss: 0, mrr: 0 });
    const rows = [3, null, 1, 12, 2, 5, 7, 9, 4].map((sira, i) => ({ sorgu: `q${i}`, sira, donen: 1, dogru_sayisi: 1 }));
    expect(worstQueries(rows).map((r) => r.sira)).toEqual([null, 12, 9, 7, 5, 4, 3, 2]);
  });

  it('writes the calibration report line by line', () => {
    const t = (key: string, p?: Record<string, string | number>) => `${key}${p ? JSON.stringify(p) : ''}`;
    const lines = scoreReportLines(
      {
        query: 'deniz',
        total: 4,
        floor: 0.065,
        ratio: 0.72,
        top: 0.4,
        cliff_at: 1,
        cliff_drop: 0.4737,
        ayrisma: 0.065,
        passing: 2,
        rows: [
          { id: 1, name: 'a.mov', score: 0.4, passes: true },
          { id: 2, name: 'b.mov', score: 0.19, passes: false },
        ],
      },
      t,
    );
    expect(lines).toEqual([
      'kalibrasyon.ozet{"count":4,"passing":2}',
      'ayrışma 0.0650 · tepe 0.4000 · taban 0.065 · bant 0.72',
      'kalibrasyon.ucurum{"at":2,"drop":47}',
      '',
      '  1 ✓ 0.4000  a.mov',
      '  2 · 0.1900  b.mov',
    ]);
    expect(
      scoreReportLines(
        { query: '', total: 0, floor: 0.065, ratio: 0.72, top: 0, cliff_at: null, cliff_drop: null, ayrisma: 0.065, passing: 0, rows: [] },
        t,
      )[2],
    ).toBe('kalibrasyon.ucurum_yok');
  });
});
