import { describe, expect, it } from 'vitest';
import { parseSavedSearch, savedSearchList, savedSearchText } from './saved';

describe('saved search text', () => {
  it('writes the phrases, then the exclusions with a dash, one a line', () => {
    expect(savedSearchText({ phrases: ['deniz', ' kum ', ''], exclusions: ['gece', '  '] })).toBe('deniz\nkum\n-gece');
  });

  const reads: [string, string[], string[]][] = [
    ['a\n - b\n–c\n-', ['a'], ['b', 'c']],
    ['deniz\nkum\n-gece', ['deniz', 'kum'], ['gece']],
    ['\n\n  \n', [], []],
    ['−  gece yarısı\nsahil', ['sahil'], ['gece yarısı']],
    ['a-b', ['a-b'], []],
  ];
  for (const [text, phrases, exclusions] of reads) {
    it(`reads ${JSON.stringify(text)}`, () => expect(parseSavedSearch(text)).toEqual({ phrases, exclusions }));
  }

  it('round-trips what it writes', () => {
    const parts = { phrases: ['deniz kenarı', 'kum'], exclusions: ['gece'] };
    expect(parseSavedSearch(savedSearchText(parts))).toEqual(parts);
  });

  it('keeps only well-formed rows of the list', () => {
    expect(savedSearchList([{ id: 2, name: 'Sahil', query: 'deniz' }, { id: 3 }, null])).toEqual([
      { id: 2, name: 'Sahil', query: 'deniz' },
    ]);
    expect(savedSearchList(null)).toEqual([]);
  });
});
