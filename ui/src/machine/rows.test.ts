import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { clipCountText, halfDoneRows, snapshotRows, stripeRatio } from './rows';
import { turkishSuffix } from './suffix';

afterEach(() => setLanguage('en'));

describe('the Turkish number suffix', () => {
  it.each([
    [0, 'ı'],
    [1, 'i'],
    [2, 'si'],
    [3, 'ü'],
    [4, 'ü'],
    [5, 'i'],
    [6, 'sı'],
    [7, 'si'],
    [8, 'i'],
    [9, 'u'],
    [10, 'u'],
    [20, 'si'],
    [30, 'u'],
    [40, 'ı'],
    [50, 'si'],
    [60, 'ı'],
    [70, 'i'],
    [80, 'i'],
    [90, 'ı'],
    [13, 'ü'],
    [126, 'sı'],
    [100, 'ü'],
    [700, 'ü'],
    [1000, 'i'],
    [5000, 'i'],
    [2_000_000, 'u'],
    [1010, 'u'],
    [1100, 'ü'],
  ])('%i takes "%s"', (n, suffix) => expect(turkishSuffix(n)).toBe(suffix));
});

describe('rows from the machine snapshot', () => {
  const senseRow = (hal: string, kalan_sn?: number) => ({
    id: 0,
    tur: 'sense',
    ad: '',
    hal,
    biten: 3,
    toplam: 12,
    birim: 'klip',
    kalan_sn,
  });

  it('counts clips with the Turkish suffix, in English at 1 and more, and in French', () => {
    setLanguage('tr');
    expect(clipCountText(3, 12)).toBe('12 klipten 3ü');
    setLanguage('en');
    expect(clipCountText(3, 12)).toBe('3 of 12 clips');
    expect(clipCountText(0, 1)).toBe('0 of 1 clip');
    // French counts the clips by the done figure, so it names them first
    setLanguage('fr');
    expect(clipCountText(1, 12)).toBe('Clips : 1 sur 12');
    setLanguage('en');
  });

  it('scene sense: its title, remaining time and one pause button', () => {
    const [running] = snapshotRows({ satirlar: [senseRow('calisiyor', 600)] });
    expect(running.ad).toBe('Sense');
    expect(running.sag).toBe('Searchable in about 10 min');
    expect(running.oran).toBeCloseTo(0.25);
    expect(running.dugmeler.map((b) => [b.anahtar, b.cagrilar])).toEqual([
      ['duraklat', [{ komut: 'set_background_job_paused', args: { job: 'sense', paused: true } }]],
    ]);
    const [paused] = snapshotRows({ satirlar: [senseRow('duraklatildi')] });
    expect(paused.sag).toBe('Paused');
    expect(paused.dugmeler[0].anahtar).toBe('surdur');
    expect(paused.dugmeler[0].cagrilar[0].args).toEqual({ job: 'sense', paused: false });
  });

  it('job rows: title from the job, state texts, and only allowed commands', () => {
    const snapshot = {
      isler: [
        { id: 7, tur: 'ice_aktarma', ad: '/media/u/CARD_A/DCIM', eylemler: [{ ad: 'durdur', komut: 'import_durdur', args: { id: 7 } }] },
        {
          id: 8,
          tur: 'disa_aktarma',
          ad: '/a/Selects → /b/Delivery',
          kopan_birim: 'SSD-2',
          eylemler: [
            { ad: 'birak', komut: 'aktarma_birak', args: { id: 8 } },
            { ad: 'sil', komut: 'delete_everything', args: {} },
          ],
        },
        { id: 9, tur: 'diske_alma', ad: 'A001', eylemler: [{ ad: 'vazgec', komut: 'makine_vazgec', args: { id: 9 } }] },
      ],
      satirlar: [
        { id: 7, tur: 'ice_aktarma', ad: 'x', hal: 'calisiyor', biten: 500, toplam: 1000, birim: 'yuzde', kalan_sn: 30 },
        { id: 8, tur: 'disa_aktarma', ad: 'x', hal: 'disk_bekliyor', biten: 250, toplam: 1000, birim: 'yuzde' },
        { id: 9, tur: 'diske_alma', ad: 'x', hal: 'sirada', biten: 0, toplam: 1000, birim: 'yuzde' },
      ],
    };
    const [importRow, exportRow, queued] = snapshotRows(snapshot);
    expect([importRow.ad, importRow.sag, importRow.sayi]).toEqual(['Import · DCIM', 'under a minute', '50%']);
    expect([exportRow.ad, exportRow.sag]).toEqual(['Export · Selects → Delivery', 'Waiting for SSD-2']);
    expect(exportRow.dugmeler.map((b) => [b.anahtar, b.cagrilar.length])).toEqual([
      ['durdur', 1],
      ['sil', 0],
    ]);
    expect([queued.sayi, queued.sag, queued.dugmeler[0].cagrilar]).toEqual(['', 'Queued', [{ komut: 'makine_vazgec', args: { id: 9 } }]]);
    expect(stripeRatio(snapshotRows(snapshot))).toBe(0.5);
  });

  it('a download: model name, and pause or resume by its identity', () => {
    const row = { id: 3, tur: 'indirme', ad: '', hal: 'calisiyor', biten: 100, toplam: 1000, birim: 'yuzde' };
    const running = snapshotRows({
      satirlar: [row],
      arka_plan: { indirme: { model: 'plugin:speech:large-v3', bayt: 1, toplam_bayt: 9, calisiyor: true }, haller: [], duraklatilan: [] },
    })[0];
    expect(running.ad).toBe('Downloading large-v3');
    expect(running.dugmeler[0].cagrilar).toEqual([
      { komut: 'set_background_job_paused', args: { job: 'indirme', paused: true } },
      { komut: 'pause_download', args: { id: 'plugin:speech:large-v3' } },
    ]);
    const paused = snapshotRows({
      satirlar: [row],
      arka_plan: { indirme: { model: 'plugin:speech:large-v3' }, haller: [{ kanal: 'indirme', hal: 'uyuyor' }], duraklatilan: ['indirme'] },
    })[0];
    expect(paused.dugmeler[0].cagrilar).toEqual([
      { komut: 'set_background_job_paused', args: { job: 'indirme', paused: false } },
      { komut: 'plugin_download_model', args: { id: 'speech', model: 'large-v3' } },
    ]);
    expect(stripeRatio(snapshotRows({ satirlar: [row], arka_plan: {} }))).toBe(0);
    const unknown = snapshotRows({ satirlar: [row], arka_plan: {} })[0];
    expect([unknown.ad, unknown.dugmeler]).toEqual(['Downloading model', []]);
  });
});

describe('rows from half-done transfers', () => {
  const base = { id: 42, komut: 'offload', hedef: '/mnt/raid/Shoot', kaynak: 'CARD_A', biten: 30, toplam: 120 };

  it('queued: no count, queued on the right, discard only', () => {
    const [row] = halfDoneRows([{ ...base, sirada: true }]);
    expect([row.ad, row.sag, row.sayi, row.oran]).toEqual(['Offload · CARD_A → Shoot', 'Queued', '', 0.25]);
    expect(row.dugmeler.map((b) => b.anahtar)).toEqual(['vazgec']);
  });

  it('blocked: continue and discard, with the translated failure', () => {
    const [row] = halfDoneRows([{ ...base, engel: { key: 'notifications.action_invalid' } }]);
    expect(row.sayi).toBe("This action can't be run any more.");
    expect(row.dugmeler.map((b) => [b.anahtar, b.cagrilar])).toEqual([
      ['devam', [{ komut: 'yarim_aktarim_surdur', args: { id: 42 } }]],
      ['vazgec', [{ komut: 'yarim_aktarim_unut', args: { id: 42 } }]],
    ]);
    expect(row.duraklatildi).toBe(true);
  });

  it.each([
    ['waits for approval', { onay_bekliyor: true }, "You paused this; resume it when you're ready.", ['devam', 'vazgec'], true],
    ['resumes by itself', {}, 'Goes on where it stopped', ['durdur'], false],
    [
      'card missing',
      { eksik: ['CARD_A'], kopan: 'CARD_A', duraklatilmisti: true },
      'Goes on when CARD_A is inserted · (It was paused.)',
      ['vazgec'],
      true,
    ],
    [
      'card inserted but not answering',
      { eksik: ['CARD_A'], kopan: 'CARD_A', yanit_vermiyor: true },
      'CARD_A stopped answering; goes on when it answers',
      ['vazgec'],
      true,
    ],
    [
      'target mounted but not answering',
      { eksik: ['NAS'], eksik_hedef: true, yanit_vermiyor: true },
      'NAS stopped answering; goes on when it answers',
      ['vazgec'],
      true,
    ],
    [
      'another card',
      { farkli: ['CARD_A'] },
      "This isn't the same card as CARD_A. · Insert the original CARD_A to go on.",
      ['vazgec'],
      true,
    ],
  ])('%s', (_name, extra, line, buttons, paused) => {
    const [row] = halfDoneRows([{ ...base, ...extra }]);
    expect(row.sayi).toBe(line);
    expect(row.dugmeler.map((b) => b.anahtar)).toEqual(buttons);
    expect(row.duraklatildi).toBe(paused);
  });

  it('an import with its target disk missing is not card-like and has no target in its title', () => {
    const [row] = halfDoneRows([{ ...base, komut: 'import_batch', kaynak: null, eksik: ['RAID'], eksik_hedef: true }]);
    expect(row.ad).toBe('Import · Import');
    expect(row.sayi).toBe("RAID was disconnected; goes on when it's back");
  });
});
