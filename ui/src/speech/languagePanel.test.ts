import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { languageName, languageRows, toggledLanguages, unlistedHeard } from './languagePanel';
import { SPEECH_LANGUAGES } from './languages';

describe('the speech-language panel', () => {
  it('knows exactly the program’s languages, in its order', () => {
    const registry = readFileSync(join(__dirname, '..', '..', '..', 'src', 'dil_kaydi', 'diller_json.cpp'), 'utf8');
    const codes = [...registry.matchAll(/\{"kod": "([^"]+)"/g)].map((m) => m[1]);
    expect(codes).toHaveLength(100);
    expect(SPEECH_LANGUAGES.map((l) => l.kod)).toEqual(codes);
  });

  it('lists the chosen languages first in their order, then the rest by their shown names', () => {
    const rows = languageRows(['tr', 'de'], 'en-GB');
    expect(rows.slice(0, 2).map((r) => [r.kod, r.ad, r.secili, r.ana])).toEqual([
      ['tr', 'Turkish', true, true],
      ['de', 'German', true, false],
    ]);
    const rest = rows.slice(2).map((r) => r.ad);
    expect(rest).toEqual([...rest].sort(new Intl.Collator('en-GB').compare));
    expect(rows).toHaveLength(100);
    // One chosen language is not marked as the main one.
    expect(languageRows(['en'], 'en-GB')[0].ana).toBe(false);
  });

  it.each([
    ['a shown name', 'germ', ['de']],
    ['the language’s own name', 'türkçe', ['tr']],
    ['a code', 'yue', ['yue']],
    ['blanks around it', '  Japanese ', ['ja']],
  ])('finds a language by %s', (_n, query, codes) => {
    expect(languageRows(['en'], 'en-GB', query).map((r) => r.kod)).toEqual(codes);
  });

  it('names a language in the interface language, else by its own name', () => {
    expect(languageName('de', 'tr-TR')).toBe('Almanca');
    expect(languageName('xx-unknown', 'en-GB')).toBe('xx-unknown');
  });

  it('ticks onto the end, unticks, and keeps the last language', () => {
    expect(toggledLanguages(['tr'], 'en')).toEqual(['tr', 'en']);
    expect(toggledLanguages(['tr', 'en', 'de'], 'en')).toEqual(['tr', 'de']);
    expect(toggledLanguages(['tr'], 'tr')).toBe('son_dil');
  });

  it('shows heard languages only while they are not chosen', () => {
    expect(
      unlistedHeard(
        [
          ['fr', 4],
          ['de', 2],
        ],
        ['tr', 'fr'],
      ),
    ).toEqual([['de', 2]]);
  });
});
