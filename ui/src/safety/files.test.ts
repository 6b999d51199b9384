import { afterAll, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import type { LanguageId } from '../i18n/registry';
import { countsText, summaryText } from './files';

const summary = (n: number) => ({ sema: 1, klip: n, karar: n, koleksiyon: n, bayt: 0, tarih: 0 });

describe('the restore confirmation counts', () => {
  afterAll(() => setLanguage('en'));

  it('puts each count in the plural form its number takes, in every language', () => {
    // [language, the counts of one, of two]
    const cases: [LanguageId, string, string][] = [
      ['en', '1 clip · 1 decision · 1 folder', '2 clips · 2 decisions · 2 folders'],
      ['de', '1 Clip · 1 Entscheidung · 1 Ordner', '2 Clips · 2 Entscheidungen · 2 Ordner'],
      ['es', '1 clip · 1 decisión · 1 carpeta', '2 clips · 2 decisiones · 2 carpetas'],
      ['fr', '1 clip · 1 décision · 1 dossier', '2 clips · 2 décisions · 2 dossiers'],
      ['pt-BR', '1 clipe · 1 decisão · 1 pasta', '2 clipes · 2 decisões · 2 pastas'],
      ['tr', '1 klip · 1 karar · 1 klasör', '2 klip · 2 karar · 2 klasör'],
      ['ja', 'クリップ 1 本 · 判定 1 件 · フォルダ 1 個', 'クリップ 2 本 · 判定 2 件 · フォルダ 2 個'],
      ['ko', '클립 1개 · 결정 1개 · 폴더 1개', '클립 2개 · 결정 2개 · 폴더 2개'],
    ];
    for (const [language, one, two] of cases) {
      setLanguage(language);
      expect(summaryText(summary(1)), language).toContain(one);
      expect(summaryText(summary(2)), language).toContain(two);
      // the snapshot rows and the previous library count the same way
      expect(countsText(summary(1)), language).toContain(one.split(' · ').slice(0, 2).join(' · '));
      expect(summaryText(summary(1)), language).not.toMatch(/\{\w+\}/);
    }
    // French counts nothing in the singular as well; large counts keep their grouping
    setLanguage('fr');
    expect(summaryText(summary(0))).toContain('0 clip · 0 décision · 0 dossier');
    setLanguage('en');
    expect(summaryText({ ...summary(1), klip: 12345 })).toContain('12,345 clips · 1 decision');
  });
});
