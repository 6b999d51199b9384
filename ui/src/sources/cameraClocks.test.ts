import { describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { entryToSeconds, offsetText, readClockRows, type OffsetEntry } from './cameraClocks';

const entry = (e: Partial<OffsetEntry>): OffsetEntry => ({ days: '', hours: '', minutes: '', seconds: '', direction: 'behind', ...e });

describe('camera clock entries', () => {
  it.each([
    [entry({ hours: '1' }), { seconds: 3600 }],
    [entry({ days: '1', hours: '2', minutes: '3', seconds: '4', direction: 'ahead' }), { seconds: -93784 }],
    [entry({ days: '7300' }), { seconds: 7300 * 86400 }],
    [entry({ days: '7301' }), { error: 'cameras.clock.too_far' }],
    [entry({ days: '7300', seconds: '1' }), { error: 'cameras.clock.too_far' }],
    [entry({ minutes: '60' }), { error: 'cameras.clock.range' }],
    [entry({ hours: '1.5' }), { error: 'cameras.clock.whole_numbers' }],
    [entry({ seconds: '-3' }), { error: 'cameras.clock.whole_numbers' }],
    [entry({}), { seconds: 0 }],
  ])('%j gives %j', (e, expected) => {
    expect(entryToSeconds(e)).toEqual(expected);
  });

  it('shows a positive offset as behind and a negative one as ahead', () => {
    setLanguage('en');
    expect(offsetText(3600)).toBe('0 d 1 h 0 min 0 s behind');
    expect(offsetText(-90061)).toBe('1 d 1 h 1 min 1 s ahead');
    expect(offsetText(0)).toBe('Right');
  });

  it('keeps a suggestion only with its method', () => {
    expect(
      readClockRows([
        { anahtar: 'GoPro', ad: 'GoPro', adet: 4, fark: 0, oneri: 3600, oneri_kaynagi: 'gps' },
        { anahtar: 'X', oneri: 5, oneri_kaynagi: null },
        { ad: 'no key' },
      ]),
    ).toEqual([
      { anahtar: 'GoPro', ad: 'GoPro', adet: 4, fark: 0, oneri: 3600, oneri_kaynagi: 'gps' },
      { anahtar: 'X', ad: 'X', adet: 0, fark: 0, oneri: null, oneri_kaynagi: null },
    ]);
  });
});
