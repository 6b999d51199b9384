import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const en = JSON.parse(readFileSync(join(__dirname, '..', '..', 'locales', 'en.json'), 'utf8')) as Record<string, string>;

// The placeholders the dictionaries fill with a number of things. Only
// `count` picks a ".one" form (translate); after any other one a noun must
// read right at every number, so those texts say "Files handled: {n} of {toplam}".
const COUNTS = new Set([
  'count',
  'n',
  'total',
  'toplam',
  'done',
  'biten',
  'kept',
  'left',
  'missing',
  'relinked',
  'analyzed',
  'passing',
  'saglam',
  'skipped',
  'failed',
  'verified',
  'moved',
  'maybe',
  'reject',
  'lines',
  'clips',
  'scenes',
  'timelines',
  'times',
]);
// Words that end the noun phrase after a number ("{kept} in folders").
const PHRASE_ENDS = new Set(
  'a an the of in on at to for from by with and or but so than that which who is are was were will can could have has had be been not'.split(
    ' ',
  ),
);
const plural = (word: string) => /^[a-z]{3,}s$/.test(word) && !/(ss|us|is)$/.test(word);

/** The count placeholders of a text that a plural noun follows ("{count} camera preview files"). */
function pluralAfter(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/\{(\w+)\}([^{.,;:()·—]*)/g)) {
    if (!COUNTS.has(m[1])) continue;
    for (const word of m[2].trim().toLowerCase().split(/\s+/)) {
      if (PHRASE_ENDS.has(word)) break;
      if (plural(word)) {
        found.push(m[1]);
        break;
      }
    }
  }
  return found;
}

// Texts that are never shown with 1.
const NEVER_ONE: Record<string, string> = {
  'log.body': 'the troubleshooting page shows the log’s last 200 lines (TROUBLESHOOTING_LINES)',
  'sense_olcum.note': 'the least sample the measurement asks for is 15 answers (kMeasureMinimumSample)',
  'recall.memory_lines': 'the memory copies are 540, 720 or 1080 lines high',
  'cleanup.explanation_partial': '{total} holds the clips that can go and at least one that cannot, so it is 2 or more',
};

const baseOf = (key: string) => key.replace(/\.(one|other)$/, '');

/** What is wrong with a text at 1, or null: a plural noun after {count} without a ".one" form, or after another count. */
function wrongAtOne(key: string): string | null {
  // a ".one" text's noun is singular and its verb may end in -s ("1 clip needs")
  if (key.endsWith('.one')) return null;
  const after = pluralAfter(en[key]);
  if (after.length === 0) return null;
  const others = after.filter((p) => p !== 'count');
  if (others.length > 0) return `${key}: "${en[key]}" has a plural noun after {${others[0]}}, which picks no form: word it "Files: {n}"`;
  if (`${baseOf(key)}.one` in en) return null;
  return `${key}: "${en[key]}" has a plural noun after {count} and no "${baseOf(key)}.one" form`;
}

describe('English count texts at 1', () => {
  it.each([
    ['{count} kinds of clips came from cameras', ['count']],
    ['{count} camera preview files left out', ['count']],
    ['{count} analysis results deleted', ['count']],
    ['{n} of {toplam} files checked', ['toplam']],
    ['nothing certain, {kept} uncertain ones kept', ['kept']],
    ['{count} clip was already in the library.', []],
    ['{count} min left', []],
    ['{count} of them were never exported.', []],
    ['{kept} in folders, {maybe} maybe', []],
    ['Files handled: {n} of {toplam}', []],
    ['{name} is back · {count} clip', []],
    ['{fps} fps', []],
  ])('"%s" has a plural noun after %j', (text, expected) => {
    expect(pluralAfter(text)).toEqual(expected);
  });

  it('read right with 1: a ".one" form or no plural noun after the count', () => {
    const listed = new Set(Object.keys(NEVER_ONE));
    const wrong = Object.keys(en)
      .filter((key) => !listed.has(baseOf(key)))
      .map(wrongAtOne)
      .filter((problem) => problem !== null);
    expect(wrong).toEqual([]);
  });

  it('list only texts that would fail without the list', () => {
    for (const key of Object.keys(NEVER_ONE)) {
      expect(en, key).toHaveProperty([key]);
      expect(wrongAtOne(key), `${key} reads right at 1 now: take it off the list`).not.toBeNull();
    }
  });
});
