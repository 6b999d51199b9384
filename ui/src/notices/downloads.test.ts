import { describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { unfinishedDownloads } from './downloads';
import { deriveInputs } from './sources';

setLanguage('en');

describe('unfinished model downloads', () => {
  it('each listed download becomes a standing notice that resumes it', () => {
    const listed = unfinishedDownloads([{ id: 'plugin:ses:a', ad: 'Sound scenes', inen: 1234000, toplam: 5000000 }]);
    expect(listed).toEqual([
      { id: 'plugin:ses:a', name: 'Sound scenes', done: 1234000, total: 5000000, doneText: '1.2 MB', totalText: '5 MB' },
    ]);
    const [notice] = deriveInputs({ unfinishedDownloads: listed });
    expect(notice).toMatchObject({
      kaynak: 'yarim-indirme-plugin:ses:a',
      seviye: 'eksik',
      anahtar: 'download.unfinished',
      veri: { name: 'Sound scenes', done: '1.2 MB', total: '5 MB', downloadId: 'plugin:ses:a' },
      eylem: 'resume_download',
      durum: true,
      imza: 'plugin:ses:a:1234000',
    });
  });

  it.each([
    ['not a list', { id: 'plugin:a:b' }, []],
    ['no id', [{ ad: 'A', inen: 1, toplam: 2 }], []],
    ['a negative size', [{ id: 'plugin:a:b', ad: 'A', inen: -1, toplam: 2 }], []],
    ['a size that is text', [{ id: 'plugin:a:b', ad: 'A', inen: '1', toplam: 2 }], []],
    ['no name: the id stands in', [{ id: 'plugin:a:b', inen: 1, toplam: 2 }], ['plugin:a:b']],
    ['one bad row among good ones', [null, { id: 'plugin:a:b', ad: 'B', inen: 1, toplam: 2 }], ['B']],
  ])('%s', (_name, answer, names) => {
    expect(unfinishedDownloads(answer).map((d) => d.name)).toEqual(names);
  });
});
