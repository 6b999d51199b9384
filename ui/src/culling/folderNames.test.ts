import { describe, expect, it } from 'vitest';
import { folderNameChoices, normalFormName, returnedNames } from './folderNames';

const FIXED = 'A-roll, B-roll, Röportaj, Drone, Kesme, Detay, VFX, Ses, Arşiv, Seçme';

describe('folder names offered for a new folder', () => {
  it('compares names in one normal form', () => {
    const cases: [string, string][] = [
      ['Röportaj', 'roportaj'],
      ['roportaj ', 'roportaj'],
      ['  IŞIK   Testi ', 'isik testi'],
      ['İstanbul', 'istanbul'],
      ['Café\tdu  Port', 'cafe du port'],
    ];
    for (const [name, form] of cases) expect(normalFormName(name), name).toBe(form);
  });

  it('puts returned names first, drops repeats and existing collections, and filters by what is typed', () => {
    const cases: { returned: string[]; existing: string[]; typed: string; shown: string[]; completion: string | null }[] = [
      {
        returned: ['Plaj', 'Kaş'],
        existing: [],
        typed: '',
        shown: ['Plaj', 'Kaş', 'A-roll', 'B-roll', 'Röportaj', 'Drone', 'Kesme', 'Detay', 'VFX', 'Ses', 'Arşiv', 'Seçme'],
        completion: 'Plaj',
      },
      {
        returned: ['roportaj ', 'Plaj'],
        existing: ['drone', 'Kesme '],
        typed: '',
        shown: ['roportaj ', 'Plaj', 'A-roll', 'B-roll', 'Detay', 'VFX', 'Ses', 'Arşiv', 'Seçme'],
        completion: 'roportaj ',
      },
      { returned: ['Plaj', 'Platform'], existing: [], typed: 'plA', shown: ['Plaj', 'Platform'], completion: 'Plaj' },
      { returned: ['Platform', 'Plaj'], existing: [], typed: 'plaj', shown: ['Plaj'], completion: 'Plaj' },
      { returned: ['Plaj'], existing: [], typed: 'SE', shown: ['Ses', 'Seçme'], completion: 'Ses' },
      { returned: ['Plaj'], existing: [], typed: 'arsi', shown: ['Arşiv'], completion: 'Arşiv' },
      { returned: [], existing: [], typed: 'zz', shown: [], completion: null },
    ];
    for (const c of cases)
      expect(folderNameChoices(c.returned, FIXED, c.existing, c.typed), JSON.stringify(c)).toEqual({
        shown: c.shown,
        completion: c.completion,
      });
  });

  it('keeps only the names of an answer', () => {
    expect(returnedNames([{ ad: 'Plaj', klip_sayisi: 3, kaynaklar: ['gorsel'], puan: 8 }, { ad: 5 }, null, { ad: 'Kaş' }])).toEqual([
      'Plaj',
      'Kaş',
    ]);
    expect(returnedNames('broken')).toEqual([]);
  });
});
