import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage, setLanguage, translate } from '../i18n/i18n';
import { exportArgs, failureKey, readProgram, readRequest, readResult, resultLines } from './linkProject';

beforeAll(() => {
  initLanguage(null, 'en-GB');
});

const text = (lines: ReturnType<typeof resultLines>) => lines.map((l) => translate(l.key, l.params));

describe('the project dialog request', () => {
  it('needs clips and a folder, and names the project after the folder by default', () => {
    expect(readRequest({ ids: [3, 'x', 4], hedef: '/media/u/RAID/Trip/' })).toEqual({
      ids: [3, 4],
      hedef: '/media/u/RAID/Trip/',
      proje: 'Trip',
    });
    expect(readRequest({ ids: [3], hedef: '/d', proje: 'Day 1' })?.proje).toBe('Day 1');
    expect(readRequest({ ids: [], hedef: '/d' })).toBeNull();
    expect(readRequest({ ids: [1], hedef: '' })).toBeNull();
    expect(readRequest(null)).toBeNull();
  });

  it('sends the format of the program and the words of the interface language', () => {
    const request = { ids: [1, 2], hedef: '/d', proje: 'Trip' };
    expect(exportArgs(request, 'premiere', 'Trip', null)).toEqual({
      ids: [1, 2],
      hedef: '/d',
      proje: 'Trip',
      bicim: 'xmeml',
      sozluk: {
        secmeler: 'Selects',
        tumu: 'All',
        kayit: 'Recording',
        liste: 'Shot list',
        odak_kacik: 'Out of focus',
        sarsinti: 'Camera shake',
      },
      kisalar: null,
    });
    expect(exportArgs(request, 'fcp', 'T', '{project} shorts').bicim).toBe('fcpxml');
    expect(exportArgs(request, 'resolve', 'T', null).bicim).toBe('resolve');
    setLanguage('tr');
    expect(exportArgs(request, 'fcp', 'T', null).sozluk.secmeler).toBe('Seçmeler');
    setLanguage('en');
    expect(readProgram('premiere')).toBe('premiere');
    expect(readProgram('Resolve')).toBeNull();
  });
});

describe('the project dialog result', () => {
  it('names the file and tells what was left out', () => {
    const result = readResult({
      yol: '/d/Trip 2.fcpxml',
      klip: 3,
      sahne: 4,
      dizgi: 2,
      atlanan: 1,
      liste_eksik: 2,
      kisalar: { klasor: '/d/Trip shorts', adet: 2, baglanamayan: 1 },
    });
    expect(text(resultLines(result))).toEqual([
      'Written: Trip 2.fcpxml',
      'Clips: 3 · scenes: 4 · timelines: 2',
      '1 clip was left out: no delivered copy was found.',
      '2 shot lists have clips that were not delivered.',
      '2 vertical clips placed in /d/Trip shorts',
      '1 vertical clip could not be placed there and stays in the project.',
    ]);
    expect(text(resultLines(readResult({ yol: '/d/T.xml', klip: 1, kisalar: { klasor: '', adet: 0, baglanamayan: 2 } }))).at(-1)).toBe(
      'The folder for vertical clips could not be made; 2 vertical clips stay in the project.',
    );
    expect(resultLines(readResult({ yol: '/d/T.xml', klip: 1, kisalar: null }))).toHaveLength(2);
  });

  it('gives the shared link keys words of its own', () => {
    expect(failureKey(new Error('corvak:error:{"key":"error.link.no_copies"}')).key).toBe('link.project.no_copies');
    expect(failureKey(new Error('corvak:error:{"key":"error.link.write"}')).key).toBe('link.project.write_failed');
    expect(failureKey(new Error('corvak:error:{"key":"error.plugin.disabled"}')).key).toBe('error.plugin.disabled');
  });
});
