import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initLanguage, translate } from '../i18n/i18n';
import type { PageServices } from '../bridge/services';
import { halfDoneRow, readStatusList, type TransferStatus } from './halfDone';
import { barRatio, progressText, quickCopySources, readStatus, resultText } from './quickCopy';
import {
  catalogueLine,
  detailLines,
  importLines,
  offloadImportComplete,
  offloadLines,
  queueNoticeLine,
  readImportReport,
  readOffloadImportResult,
  readOffloadResult,
  readQueueNotice,
} from './results';
import { SourceChecker } from './sourceCheck';
import { runOffload } from './offload';
import { dialogTexts } from './SourceCheckDialog';

beforeAll(() => {
  initLanguage(null, 'en-GB');
});

const offload = (over: object = {}) =>
  readOffloadResult({
    kopyalandi: 10,
    video: 10,
    atlandi: 0,
    basarisiz: [],
    durduruldu: false,
    hedefler: ['/media/u/RAID/Day1'],
    eksik: [],
    kopan_birim: null,
    dolan_hedef: null,
    zayif_kalicilik: false,
    ...over,
  });
const row = (i: number) => ({ yol: `A001/C${i}.MOV`, neden: 'error.unknown', ek: i === 0 ? 'os error 5' : undefined });

describe('offload result summary', () => {
  it.each([
    [{ kopan_birim: 'CARD', dolan_hedef: 'RAID', durduruldu: true }, 'transfer.result.cut'],
    [{ kopan_birim: 'CARD', yanit_vermiyor: true, durduruldu: true }, 'transfer.result.not_answering'],
    [{ kopan_birim: 'NAS1', yanit_vermiyor: true, kopan_hedef: true }, 'transfer.result.target_not_answering'],
    [{ kopan_birim: 'NAS1', kopan_hedef: true }, 'transfer.result.cut'],
    [{ dolan_hedef: 'RAID', durduruldu: true }, 'transfer.result.full'],
    [{ durduruldu: true }, 'transfer.result.stopped'],
    [{}, 'transfer.result.copied'],
  ])('%o leads with %s', (over, first) => {
    expect(offloadLines(offload(over), '/sent')[0].key).toBe(first);
  });

  // A target has no reader and holds no card: it is named as the disk or share it is.
  it.each([
    ['en-GB', 'NAS1 stopped answering; the copy stopped there and goes on when it answers again.', /card|reader/i],
    ['tr', 'NAS1 yanıt vermiyor; kopya orada durdu, yeniden yanıt verince sürer.', /kart|okuyucu/i],
  ])('in %s a target that stopped answering reads as a disk, a card as a card', (tag, words, cardWords) => {
    initLanguage({ getItem: () => null }, tag);
    try {
      const [target] = offloadLines(offload({ kopan_birim: 'NAS1', yanit_vermiyor: true, kopan_hedef: true }), '/sent');
      const text = translate(target.key, target.params);
      expect(text).toBe(words);
      expect(text).not.toMatch(cardWords);
      const [card] = offloadLines(offload({ kopan_birim: 'A001', yanit_vermiyor: true }), '/sent');
      expect(translate(card.key, card.params)).toMatch(cardWords);
    } finally {
      initLanguage(null, 'en-GB');
    }
  });

  it('counts side files, names the one target or the sent one, and notes a weak disk', () => {
    const keys = offloadLines(offload({ kopyalandi: 8, atlandi: 4, video: 9, zayif_kalicilik: true }), '/sent');
    expect(keys).toContainEqual({ key: 'transfer.result.side_files', params: { count: 3 } });
    expect(keys).toContainEqual({ key: 'transfer.result.weak_target' });
    expect(keys.at(-1)).toEqual({ key: 'transfer.result.target', params: { path: '/media/u/RAID/Day1' } });
    expect(offloadLines(offload({ hedefler: ['/a', '/b'] }), '/sent').at(-1)?.params?.path).toBe('/sent');
    expect(offloadLines(offload(), '/sent').some((l) => l.key === 'transfer.result.side_files')).toBe(false);
  });

  it('shows at most twelve detail rows, failed first, and how many were left out', () => {
    const result = offload({
      basarisiz: Array.from({ length: 10 }, (_, i) => row(i)),
      eksik: Array.from({ length: 5 }, (_, i) => row(100 + i)),
    });
    const { rows, notShown } = detailLines(result);
    expect(rows).toHaveLength(12);
    expect(notShown).toBe(3);
    expect(rows[0]).toBe('A001/C0.MOV: Something went wrong. Try again. (os error 5)');
    expect(rows[10]).toMatch(/^A001\/C100\.MOV: /);
    expect(detailLines(offload({ basarisiz: [row(1)] })).notShown).toBe(0);
  });

  it('reads a result with fields missing or of the wrong type without failing', () => {
    const r = readOffloadResult({ kopyalandi: '3', basarisiz: 'x', hedefler: [1, '/t'] });
    expect(r).toMatchObject({ kopyalandi: 0, basarisiz: [], hedefler: ['/t'], kopan_birim: null });
  });
});

describe('import and offload-then-import summaries', () => {
  it.each([
    [{ iptal: true, yarim: true, fresh: 3 }, 'import.result.stopped'],
    [{ yarim: true, fresh: 3 }, 'import.result.interrupted'],
    [{ fresh: 0, found: 7 }, 'import.result.current'],
    [{ fresh: 2 }, 'import.result.added'],
  ])('%o reads as %s', (report, key) => {
    expect(importLines(readImportReport(report))[0].key).toBe(key);
  });

  it('says the catalogue sentence and calls the job complete only when nothing went wrong', () => {
    const good = { offload: offload(), aktarim: { found: 10, fresh: 4 }, aktarim_hatasi: null };
    expect(catalogueLine(readOffloadImportResult(good))).toEqual({ key: 'transfer.result.catalogue_added', params: { count: 4 } });
    expect(catalogueLine(readOffloadImportResult({ ...good, aktarim: { found: 10, fresh: 0 } }))?.params?.count).toBe(10);
    expect(catalogueLine(readOffloadImportResult({ ...good, aktarim_hatasi: 'disk' }))?.key).toBe('transfer.result.catalogue_failed');
    expect(offloadImportComplete(readOffloadImportResult(good))).toBe(true);
    for (const bad of [
      { ...good, aktarim: null },
      { ...good, aktarim: { iptal: true } },
      { ...good, aktarim_hatasi: 'x' },
      { ...good, offload: { ...offload(), kopan_birim: 'CARD' } },
      { ...good, offload: { ...offload(), basarisiz: [row(1)] } },
    ]) {
      expect(offloadImportComplete(readOffloadImportResult(bad))).toBe(false);
    }
  });
});

describe("an import's queue notices", () => {
  it.each([
    [{ hal: 'sirada', onceki: 'diske_alma' }, 'Waiting for the running Offload to finish; it goes on in the background.'],
    [{ hal: 'sirada', onceki: null }, 'Waiting for its turn; it goes on in the background.'],
    [{ hal: 'sirada', onceki: 'bilinmeyen' }, 'Waiting for its turn; it goes on in the background.'],
    [{ hal: 'basladi' }, 'The import has started.'],
  ])('%o', (raw, text) => {
    const line = queueNoticeLine(readQueueNotice(raw)!);
    expect(translate(line.key, line.params)).toBe(text);
  });

  it('ignores anything else on the channel', () => expect(readQueueNotice({ hal: 'x' })).toBeNull());
});

describe('half-done transfer rows', () => {
  const status = (over: Partial<TransferStatus>): TransferStatus =>
    readStatusList([
      {
        id: '1-2-3',
        komut: 'offload_apply',
        hedef: '/media/u/RAID/Shoot/Day1',
        kopan: null,
        biten: 5,
        toplam: 20,
        onay_bekliyor: false,
        engel: null,
        duraklatilmisti: false,
        eksik: [],
        farkli: [],
        sirada: false,
        kaynak: null,
        eksik_hedef: false,
        ...over,
      },
    ])[0];
  const text = (raw: string) => `!${raw}`;

  it.each([
    ['resumes by itself', {}, ['durdur'], 'Goes on where it stopped', false],
    ['waits for its card', { eksik: ['CARD_A'], kopan: 'CARD_A' }, ['vazgec'], 'Goes on when CARD_A is inserted', true],
    [
      'waits for its inserted card to answer',
      { eksik: ['CARD_A'], kopan: 'CARD_A', yanit_vermiyor: true },
      ['vazgec'],
      'CARD_A stopped answering; goes on when it answers',
      true,
    ],
    [
      'waits for its mounted target to answer',
      { eksik: ['NAS'], eksik_hedef: true, yanit_vermiyor: true },
      ['vazgec'],
      'NAS stopped answering; goes on when it answers',
      true,
    ],
    ['paused by the user', { onay_bekliyor: true }, ['devam', 'vazgec'], "You paused this; resume it when you're ready.", true],
    ['blocked', { engel: 'kokler: missing field' }, ['devam', 'vazgec'], '!kokler: missing field', true],
    ['another card', { farkli: ['CARD_A'] }, ['vazgec'], "This isn't the same card as CARD_A. Insert the original CARD_A to go on.", true],
  ])('%s', (_name, over, buttons, subtitle, paused) => {
    const r = halfDoneRow(status(over), text)!;
    expect(r.buttons.map((b) => b.label)).toEqual(buttons);
    expect(r.subtitle.text).toBe(subtitle);
    expect(r.paused).toBe(paused);
    expect(r.key).toBe('yarim:1-2-3');
  });

  it('names a lost target disk, the queued label, the title and a clamped ratio', () => {
    const lost = halfDoneRow(status({ eksik: ['RAID'], eksik_hedef: true, duraklatilmisti: true }), text)!;
    expect(lost.subtitle.text).toBe("RAID was disconnected; goes on when it's back (It was paused.)");
    expect(lost.title).toBe('Offload: Offload → …/Shoot/Day1');
    const queued = halfDoneRow(status({ sirada: true, onay_bekliyor: true, eksik: ['X'], kaynak: 'A001', biten: 30 }), text)!;
    expect(queued.rightLabel).toBe('Queued');
    expect(queued.title).toBe('Offload: A001 → …/Shoot/Day1');
    expect(queued.ratio).toBe(1);
    expect(halfDoneRow(status({ komut: 'import_batch', kaynak: 'Card', toplam: 0, biten: 0 }), text)).toMatchObject({
      title: 'Import: Card',
      ratio: 0,
    });
  });

  it('a job waiting for its missing card offers only giving up', () => {
    expect(halfDoneRow(status({ onay_bekliyor: true, eksik: ['CARD'] }), text)).toMatchObject({ buttons: [{ label: 'vazgec' }] });
    expect(halfDoneRow(status({ onay_bekliyor: true, eksik: [] }), text)).not.toBeNull();
  });
});

describe('source check', () => {
  const services = (answer: () => Promise<unknown>): PageServices & { invoke: ReturnType<typeof vi.fn> } =>
    ({ invoke: vi.fn(answer), dinle: vi.fn(), kopyala: vi.fn() }) as never;

  it('answers at once with empty lists when nothing needs saying', async () => {
    const s = services(async () => ({ bulutta: [], yerel_sayisi: 0, tasima_onayi: [], bulutlar: [] }));
    expect(await new SourceChecker(() => s).kontrolEt({ tur: 'hizli', kaynaklar: [] })).toEqual({ atlanan_yollar: [], tasima_onayi: [] });
  });

  it('lets one check run at a time and turns a cancelled one into null', async () => {
    let release!: (v: unknown) => void;
    const s = services(() => new Promise((r) => (release = r)));
    const checker = new SourceChecker(() => s);
    const first = checker.kontrolEt({ tur: 'offload', kokler: [{ path: '/media/u/CARD', only: null }] });
    expect(await checker.kontrolEt({ tur: 'hizli', kaynaklar: ['/a'] })).toBeNull();
    expect(s.invoke).toHaveBeenCalledTimes(1);
    checker.cancel();
    release({ bulutta: ['/media/u/CARD/a.mov'], yerel_sayisi: 3, tasima_onayi: [], bulutlar: [] });
    expect(await first).toBeNull();
    expect(checker.current()).toBeNull();
  });

  it('asks and passes the answer on', async () => {
    const s = services(async () => ({ bulutta: ['/x/a.mov'], yerel_sayisi: 1, tasima_onayi: ['/x/b.mov'], bulutlar: ['icloud'] }));
    const checker = new SourceChecker(() => s);
    const answer = checker.kontrolEt({ tur: 'export', ids: [1], tasima: true });
    await vi.waitFor(() => expect(checker.current()).not.toBeNull());
    checker.current()!.answer(true);
    expect(await answer).toEqual({ atlanan_yollar: ['/x/a.mov'], tasima_onayi: ['/x/b.mov'] });
    const refused = checker.kontrolEt({ tur: 'export', ids: [1], tasima: true });
    await vi.waitFor(() => expect(checker.current()).not.toBeNull());
    checker.current()!.answer(false);
    expect(await refused).toBeNull();
  });

  it.each([
    [
      'cloud-only files',
      { bulutta: ['/a'], yerel_sayisi: 2, tasima_onayi: [], bulutlar: [] },
      '1 file is only in the cloud; download it in the file manager first.',
      0,
      'Continue without them',
      false,
      false,
    ],
    [
      'nothing left',
      { bulutta: ['/a', '/b'], yerel_sayisi: 0, tasima_onayi: [], bulutlar: [] },
      '2 files are only in the cloud; download them in the file manager first.',
      0,
      'Continue without them',
      false,
      true,
    ],
    [
      'a move out of two clouds',
      { bulutta: [], yerel_sayisi: 2, tasima_onayi: ['/a'], bulutlar: ['icloud', 'diger'] },
      'Deleting clips in iCloud Drive',
      1,
      'Move',
      true,
      false,
    ],
  ])('the dialog for %s', (_n, report, main, warnings, confirm, destructive, disabled) => {
    const t = dialogTexts(report);
    expect(t.main.startsWith(main)).toBe(true);
    expect(t.warnings).toHaveLength(warnings);
    expect([t.confirm, t.destructive, t.disabled]).toEqual([confirm, destructive, disabled]);
  });
});

describe('quick copy strip', () => {
  it('takes the chosen entries of each root, never a phone root', () => {
    expect(
      quickCopySources([
        { path: '/media/u/A', only: ['/media/u/A/1.mov'] },
        { path: 'iphone:abc', only: null },
        { path: '/media/u/B', only: null },
      ]),
    ).toEqual(['/media/u/A/1.mov', '/media/u/B']);
    expect(quickCopySources([{ path: 'iphone:abc', only: ['x'] }])).toEqual([]);
  });

  it('shows the measure until the plan is known, then the progress; the bar fills only when done', () => {
    const early = readStatus({ calisiyor: true, dosya: 0, dosya_toplam: 0, bayt: 0, bayt_toplam: 0 });
    expect(progressText(early, { dosya: 3, bayt: 2_500_000 })).toBe('3 files · 2.5 MB');
    const mid = readStatus({ calisiyor: true, dosya: 1, dosya_toplam: 3, bayt: 1_000_000, bayt_toplam: 4_000_000 });
    expect(progressText(mid, null)).toBe('1 / 3 · 1 MB / 4 MB');
    expect([barRatio(early, false), barRatio(mid, false), barRatio(mid, true)]).toEqual([0, 0.25, 1]);
  });

  it('says what the run did', () => {
    expect(resultText({ kopyalanan: 4, bayt: 1, yeniden_adlandirilan: 1, durduruldu: true, hatali: ['a.mov'], hedef: '/t' })).toBe(
      "Stopped: 4 files copied · 1 renamed · 1 file couldn't be copied",
    );
    expect(resultText({ kopyalanan: 1, bayt: 1, yeniden_adlandirilan: 0, durduruldu: false, hatali: [], hedef: '/t' })).toBe(
      '1 file copied',
    );
  });
});

describe('starting an offload', () => {
  const fake = (report: object) => {
    const invoke = vi.fn(async (command: string) => (command === 'aktarim_kaynak_kontrol' ? report : { kopyalandi: 2, video: 2 }));
    return { invoke, dinle: vi.fn(), kopyala: vi.fn() } as unknown as PageServices & { invoke: typeof invoke };
  };
  const roots = [{ path: '/media/u/CARD', only: null }];

  it('checks the sources, then sends the answer with the copy', async () => {
    const s = fake({ bulutta: [], yerel_sayisi: 2, tasima_onayi: [], bulutlar: [] });
    const outcome = await runOffload(s, new SourceChecker(() => s), roots, '/media/u/RAID', true);
    expect(s.invoke.mock.calls).toEqual([
      ['aktarim_kaynak_kontrol', { secim: { tur: 'offload', kokler: roots } }],
      ['offload_ve_aktar', { kokler: roots, hedef: '/media/u/RAID', kaynakOnayi: { atlanan_yollar: [], tasima_onayi: [] } }],
    ]);
    expect(outcome.tur).toBe('offload_ve_aktar');
  });

  it('starts nothing when the user cancels the check', async () => {
    const s = fake({ bulutta: ['/media/u/CARD/a.mov'], yerel_sayisi: 0, tasima_onayi: [], bulutlar: [] });
    const checker = new SourceChecker(() => s);
    const outcome = runOffload(s, checker, roots, '/media/u/RAID', false);
    await vi.waitFor(() => expect(checker.current()).not.toBeNull());
    checker.current()!.answer(false);
    expect(await outcome).toEqual({ tur: 'vazgecildi' });
    expect(s.invoke).toHaveBeenCalledTimes(1);
  });
});
