import { formatNumber } from '../i18n/i18n';

export interface ExamRow {
  sorgu: string;
  sira: number | null;
  donen: number;
  dogru_sayisi: number;
}

export interface ReplayRow {
  sorgu: string;
  dogrular: number[];
  ham: number[];
  kesin: number[];
  belirgin: number[];
  haric: number[];
  ortam_farki: boolean;
}

export interface ExamCard {
  sorgu: number;
  top1: number;
  top5: number;
  top10: number;
  kacirma: number;
  medyan: number | null;
  mrr: number;
  gecersiz: number;
  sonuclar: ExamRow[];
  eski: number;
  uretim: ReplayRow[];
}

/** The percent sign, then the share × 100 to one decimal in the interface language. */
export function percent(share: number): string {
  return `%${formatNumber(Math.round(share * 1000) / 10)}`;
}

const GUESS_CAP = 24;

/**
 * What the first screen showed under "kesin-yoksa-sakla-v1": every certain
 * result and the first 24 others are kept, the rest cut; the kept ones show
 * only when one of them is certain or prominent.
 */
export function displayRule(row: ReplayRow): { shown: number[]; kept: number[]; cut: number[] } {
  const certain = new Set(row.kesin);
  const kept: number[] = [];
  const cut: number[] = [];
  let guesses = 0;
  for (const id of row.ham) {
    if (certain.has(id)) kept.push(id);
    else if (guesses < GUESS_CAP) {
      guesses += 1;
      kept.push(id);
    } else cut.push(id);
  }
  const prominent = new Set(row.belirgin);
  const visible = kept.some((id) => certain.has(id) || prominent.has(id));
  return { shown: visible ? kept : [], kept, cut };
}

function rankIn(ids: number[], right: Set<number>): number | null {
  const at = ids.findIndex((id) => right.has(id));
  return at < 0 ? null : at + 1;
}

/** The three ranks of one recorded replay: raw, first screen, expanded (exclusions taken out). */
export function replayRanks(row: ReplayRow): { raw: number | null; first: number | null; expanded: number | null } {
  const right = new Set(row.dogrular);
  const excluded = new Set(row.haric);
  const rule = displayRule(row);
  const without = (ids: number[]) => ids.filter((id) => !excluded.has(id));
  return {
    raw: rankIn(row.ham, right),
    first: rankIn(without(rule.shown), right),
    expanded: rankIn(without([...rule.kept, ...rule.cut]), right),
  };
}

export interface ColumnFigures {
  top1: number;
  top10: number;
  miss: number;
  mrr: number;
}

export function rankFigures(ranks: (number | null)[]): ColumnFigures {
  const n = ranks.length || 1;
  const found = ranks.filter((r): r is number => r !== null);
  return {
    top1: found.filter((r) => r === 1).length / n,
    top10: found.filter((r) => r <= 10).length / n,
    miss: (ranks.length - found.length) / n,
    mrr: found.reduce((sum, r) => sum + 1 / r, 0) / n,
  };
}

/** At most eight queries, the worst first; a miss counts as rank 9999. */
export function worstQueries(rows: ExamRow[]): ExamRow[] {
  return [...rows].sort((a, b) => (b.sira ?? 9999) - (a.sira ?? 9999)).slice(0, 8);
}

export interface ScoreReport {
  query: string;
  total: number;
  floor: number | null;
  ratio: number | null;
  top: number | null;
  cliff_at: number | null;
  cliff_drop: number | null;
  ayrisma: number | null;
  passing: number;
  rows: { id: number; name: string; score: number | null; passes: boolean }[];
}

const fixed = (value: number | null, digits: number) => (value === null ? '-' : value.toFixed(digits));

/** The calibration report, one item per line; `t` translates the message keys. */
export function scoreReportLines(report: ScoreReport, t: (key: string, params?: Record<string, string | number>) => string): string[] {
  const lines = [
    t('kalibrasyon.ozet', { count: report.total, passing: report.passing }),
    `ayrışma ${fixed(report.ayrisma, 4)} · tepe ${fixed(report.top, 4)} · taban ${fixed(report.floor, 3)} · bant ${fixed(report.ratio, 2)}`,
    report.cliff_at !== null && report.cliff_drop !== null
      ? t('kalibrasyon.ucurum', { at: report.cliff_at + 1, drop: Math.round(report.cliff_drop * 100) })
      : t('kalibrasyon.ucurum_yok'),
    '',
  ];
  report.rows.forEach((row, i) => {
    lines.push(`${String(i + 1).padStart(3)} ${row.passes ? '✓' : '·'} ${fixed(row.score, 4)}  ${row.name}`);
  });
  return lines;
}
