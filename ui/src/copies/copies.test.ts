import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/i18n';
import { repairPaths, readVerifyResult, failedSoFar, readVerifyProgress } from '../mhl/mhl';
import { checkPercent, readCheckResult, readLocations, resultLines } from './copyCheck';

beforeAll(() => {
  initLanguage(null, 'en-GB');
});

describe('the byte check', () => {
  it.each([
    [{ okunan: 0, toplam: 0 }, false, 0],
    [{ okunan: 50, toplam: 200 }, false, 25],
    [{ okunan: 199, toplam: 200 }, false, 99],
    [{ okunan: 200, toplam: 200 }, false, 99],
    [{ okunan: 300, toplam: 200 }, false, 99],
    [{ okunan: 200, toplam: 200 }, true, 100],
    [null, false, 0],
  ])('%o (done %s) shows %i %', (progress, done, percent) => expect(checkPercent(progress, done)).toBe(percent));

  it('says what the result means, in order', () => {
    const keys = (raw: object) => resultLines(readCheckResult(raw)).map((l) => l.key);
    expect(keys({ iptal: true, elenen: [1] })).toEqual(['kopyaele.iptal']);
    expect(keys({ elenen: [4, 5], farkli: 1, baglanti_yok: 2, iki_keep: 1 })).toEqual([
      'kopyaele.sonuc_elenen',
      'kopyaele.sonuc_farkli',
      'kopyaele.sonuc_baglanti',
      'kopyaele.sonuc_iki_keep',
      'kopyaele.sonuc_geri',
    ]);
    expect(keys({ elenen: [] })).toEqual(['kopyaele.sonuc_hic']);
  });

  it('keeps only locations with a clip row', () => {
    expect(readLocations([{ row: { id: 3 }, birim: 'Work', tur: 'disk' }, { birim: 'x' }, { row: { id: 4 }, tur: 'odd' }])).toEqual([
      { row: { id: 3 }, birim: 'Work', tur: 'disk' },
      { row: { id: 4 }, birim: '', tur: 'disk' },
    ]);
  });
});

describe('hash-list verification', () => {
  it('repairs the failed files in verification order', () => {
    const result = readVerifyResult({
      toplam: 9,
      saglam: 5,
      degismis: [{ sira: 4, yol: 'b' }],
      eksik: [{ sira: 1, yol: 'a' }],
      okunamayan: [{ sira: 7, yol: 'c' }],
      durduruldu: false,
    });
    expect(repairPaths(result)).toEqual(['a', 'b', 'c']);
    // an older answer without the unchecked list reads as none
    expect(result.denetlenmeyen).toEqual([]);
  });

  it('keeps unchecked entries apart: not repaired, not failed', () => {
    const result = readVerifyResult({
      toplam: 3,
      saglam: 1,
      degismis: [{ sira: 0, yol: 'a' }],
      eksik: [],
      okunamayan: [],
      durduruldu: false,
      denetlenmeyen: [
        { sira: 1, yol: 'odd.mov' },
        { sira: 2, yol: 'sub' },
      ],
    });
    expect(result.denetlenmeyen).toEqual([
      { sira: 1, yol: 'odd.mov' },
      { sira: 2, yol: 'sub' },
    ]);
    expect(repairPaths(result)).toEqual(['a']);
    const seen = failedSoFar(new Map(), readVerifyProgress({ dosya: 'odd.mov', durum: 'denetlenmeyen' }));
    expect(seen.size).toBe(0);
  });

  it('collects failed files from the events, not intact ones', () => {
    let seen = new Map<string, string>();
    for (const p of [
      { dosya: '', durum: 'saglam' },
      { dosya: 'x', durum: 'saglam' },
      { dosya: 'y', durum: 'eksik' },
    ])
      seen = failedSoFar(seen, readVerifyProgress(p));
    expect([...seen]).toEqual([['y', 'eksik']]);
  });
});
