import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageServices } from '../bridge/services';
import { initLanguage } from '../i18n/i18n';
import {
  cardCount,
  cardTitle,
  chosenFiles,
  droppedCards,
  importCount,
  isPermissionError,
  progressRatio,
  readCards,
  readProgress,
  transferRoots,
} from './cards';
import { ejectFailureText } from './DiskMenu';
import { importLetsGo, probeStillFits, readCandidates, readProbe } from './incoming';
import { ImportRun, stopRunningTransfer } from './run';
import { canBrowse, Limiter, phoneMarker, readSourceRows, SourcePoller } from './sources';

beforeAll(() => {
  initLanguage(null, 'en-GB');
});

const services = (invoke: (command: string, args?: object) => Promise<unknown>): PageServices =>
  ({ invoke, dinle: () => Object.assign(() => {}, { hazir: Promise.resolve(true) }), kopyala: async () => {} }) as unknown as PageServices;

const volume = (yol: string, bagli = true, extra: object = {}) => ({ yol, ad: yol.split('/').at(-1), tur: 'kart', bagli, ...extra });

describe('the source list', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks at once, then every 4 s only while active, and hands over only changed pairs', async () => {
    let active = true;
    const answers = [
      [volume('/media/u/A')],
      [volume('/media/u/A', true, { bos: 5 })], // same pairs, other numbers: no re-render
      [volume('/media/u/A', false)],
      [volume('/media/u/A', false), volume('iphone:1#kilitli', true, { tur: 'telefon' })],
    ];
    const invoke = vi.fn(async () => answers.shift() ?? []);
    const onRows = vi.fn();
    const poller = new SourcePoller(services(invoke), { onRows, active: () => active });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(onRows).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(onRows).toHaveBeenCalledTimes(1);
    active = false;
    await vi.advanceTimersByTimeAsync(12_000);
    expect(invoke).toHaveBeenCalledTimes(2);
    active = true;
    await vi.advanceTimersByTimeAsync(4000);
    expect(onRows).toHaveBeenCalledTimes(2);
    expect(onRows.mock.calls[1][0][0].bagli).toBe(false);
    await vi.advanceTimersByTimeAsync(4000);
    expect(onRows).toHaveBeenCalledTimes(3);
    poller.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(invoke).toHaveBeenCalledTimes(4);
  });

  it('hands over a volume that stops answering and answers again, whatever its numbers', async () => {
    const answers = [
      [volume('/media/u/A', true, { video: 12 })],
      [volume('/media/u/A', true, { video: 12, yanit_vermiyor: true })],
      [volume('/media/u/A', true, { video: 12, yanit_vermiyor: true, bos: 3 })], // still silent: no re-render
      [volume('/media/u/A', true, { video: 12 })],
    ];
    const invoke = vi.fn(async () => answers.shift() ?? []);
    const onRows = vi.fn();
    const poller = new SourcePoller(services(invoke), { onRows, active: () => true });
    poller.start();
    await vi.advanceTimersByTimeAsync(12_000);
    poller.stop();
    expect(invoke).toHaveBeenCalledTimes(4);
    expect(onRows.mock.calls.map((call) => call[0][0].yanit_vermiyor)).toEqual([false, true, false]);
  });

  it('reads the phone markers from the end of the path and keeps marked or unplugged rows closed', () => {
    const cases: [string, boolean, string | null, boolean][] = [
      ['iphone:abc#kilitli', true, 'kilitli', false],
      ['iphone:abc#okunuyor', true, 'okunuyor', false],
      ['iphone:abc#link-kapali', true, 'link-kapali', false],
      ['iphone:abc#ptp', true, 'ptp', false],
      ['iphone:abc', true, null, true],
      ['/media/u/CARD#1', true, null, true],
      ['/media/u/OLD', false, null, false],
    ];
    for (const [yol, bagli, marker, browsable] of cases) {
      const [row] = readSourceRows([volume(yol, bagli)]);
      expect(phoneMarker(yol)).toBe(marker);
      expect(canBrowse(row)).toBe(browsable);
    }
    expect(readSourceRows([{ ad: 'no path' }, 3, null])).toEqual([]);
  });
});

describe('cards', () => {
  const card = (over: object) => ({
    yol: '/c/A',
    ad: 'A',
    klasor: true,
    video: 3,
    yeni: 2,
    bayt: 10,
    yeni_bayt: 5,
    ilk: 100,
    son: 200,
    alt: 0,
    okunamadi: false,
    tavan: false,
    ...over,
  });

  it('shows 500+ and no chain for a card at the ceiling, the chain otherwise, and dates in ms', () => {
    const [full, deep, plain] = readCards([
      card({ ad: 'DCIM › 100 › A', tavan: true, video: 500 }),
      card({ ad: 'DCIM › 100 › A' }),
      card({ ad: 'B' }),
    ]);
    expect(cardCount(full)).toBe('500+');
    expect(cardTitle(full)).toEqual({ name: 'DCIM', chain: [] });
    expect(cardCount(deep)).toBe('3');
    expect(cardTitle(deep)).toEqual({ name: 'DCIM', chain: ['100', 'A'] });
    expect(cardTitle(plain)).toEqual({ name: 'B', chain: [] });
    expect(deep.ilk).toBe(100_000);
  });

  it('counts the chosen entries, else the new videos shown, for adet', () => {
    const cards = readCards([card({ yeni: 2 }), card({ yol: '/c/B', yeni: 0 }), card({ yol: '/c/C', yeni: 5 })]);
    expect(importCount(transferRoots('/c', []), cards)).toBe(7);
    expect(importCount(transferRoots('/c', ['/c/A', '/c/B']), cards)).toBe(2);
    expect(importCount(transferRoots('/c', []), readCards([card({ yeni: 0 })]))).toBe(0);
  });

  it('lists chosen folders down to their files, skipping unreadable ones and ending in a folder that links to itself', async () => {
    // every folder holds a file, an unreadable folder and a link back to itself
    const browse = vi.fn(async (path: string) =>
      readCards([
        card({ yol: `${path}/loop` }),
        card({ yol: `${path}/a.mp4`, klasor: false }),
        card({ yol: `${path}/bad`, okunamadi: true }),
      ]),
    );
    const shown = readCards([card({ yol: '/c/A' }), card({ yol: '/c/B' }), card({ yol: '/c/f.mp4', klasor: false })]);
    const files = await chosenFiles(browse, shown, new Set(['/c/A', '/c/f.mp4']));
    expect(files).toContain('/c/A/a.mp4');
    expect(files.at(-1)).toBe('/c/f.mp4');
    expect(files.some((f) => f.includes('/bad'))).toBe(false);
    expect(browse).not.toHaveBeenCalledWith('/c/B');
    expect(browse).not.toHaveBeenCalledWith('/c/A/bad');
    expect(browse.mock.calls.length).toBeLessThan(40);
    expect(await chosenFiles(browse, shown, new Set())).toEqual([]);
  });

  it('finds the cards of dropped paths, also where a card opens a folder below the dropped one', () => {
    const shown = readCards([card({ yol: '/s/Day1/CAM_A' }), card({ yol: '/s/Day10' }), card({ yol: '/s/clip.mov', klasor: false })]);
    const cases: [string[], string[]][] = [
      [['/s/Day1'], ['/s/Day1/CAM_A']],
      [['/s/Day1/'], ['/s/Day1/CAM_A']],
      [
        ['/s/Day10', '/s/clip.mov'],
        ['/s/Day10', '/s/clip.mov'],
      ],
      [['/s/Day'], []],
    ];
    for (const [dropped, chosen] of cases) expect(droppedCards(shown, dropped)).toEqual(chosen);
  });

  it('knows a permission failure by its word', () => {
    expect(isPermissionError('izin: /media/u/X: Permission denied')).toBe(true);
    expect(isPermissionError('yok: /media/u/X: No such file')).toBe(false);
  });

  it('moves a progress bar by files and by the bytes of the current file', () => {
    const row = readProgress({ kaynak: '/c', done: 1, total: 4, bayt_biten: 50, bayt_toplam: 100 })!;
    expect(progressRatio(row)).toBeCloseTo(0.375);
    expect(progressRatio(readProgress({ kaynak: '/c', done: 4, total: 4, bayt_biten: 100, bayt_toplam: 100 })!)).toBe(1);
    expect(progressRatio(readProgress({ kaynak: '/c', done: 0, total: 0 })!)).toBe(0);
    expect(readProgress({ done: 1 })).toBeNull();
  });
});

describe('an import run', () => {
  it('sends nothing when adet is 0 and only one transfer at a time', async () => {
    let release: (v: unknown) => void = () => {};
    const invoke = vi.fn(async (command: string, _args?: object) =>
      command === 'import_batch' ? new Promise((r) => (release = r)) : command === 'last_file_id' ? 10 : 0,
    );
    const transport = { invoke: vi.fn(), listen: vi.fn(), unlisten: vi.fn(), openChannel: vi.fn(() => 7) };
    vi.stubGlobal('__CORVAK_IPC__', transport);
    (window as unknown as { __CORVAK_IPC__: unknown }).__CORVAK_IPC__ = transport;
    const run = new ImportRun();
    await run.importBatch(services(invoke), [{ path: '/c', only: null }], 0);
    expect(invoke).not.toHaveBeenCalled();
    const first = run.importBatch(services(invoke), [{ path: '/c', only: null }], 3);
    await vi.waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'import_batch')).toBe(true));
    await run.importBatch(services(invoke), [{ path: '/d', only: null }], 3);
    expect(invoke.mock.calls.filter((c) => c[0] === 'import_batch')).toHaveLength(1);
    expect(JSON.parse(JSON.stringify(invoke.mock.calls.find((c) => c[0] === 'import_batch')![1]))).toEqual({
      kokler: [{ path: '/c', only: null }],
      adet: 3,
      baslangic: { __kanal: 7 },
    });
    release({ found: 3, fresh: 2, iptal: false, yarim: false });
    await first;
    expect(run.current().hal).toBe('bitti');
    // clips were added: the short-clip count past the id read before, then the preview copies
    expect(invoke.mock.calls.find((c) => c[0] === 'short_clip_count')![1]).toEqual({ after_id: 10 });
    expect(invoke.mock.calls.at(-1)![0]).toBe('agir_kopyalari_hazirla');
    vi.unstubAllGlobals();
  });
});

describe('incoming media', () => {
  it('keeps a probe answer only while the candidate still has its size and time', () => {
    const candidates = readCandidates([{ yol: '/w/a.mov', kaynak: '/w', boyut: 10, mtime: 5, bulundu: 1 }]);
    expect(probeStillFits(readProbe({ yol: '/w/a.mov', boyut: 10, mtime: 5 })!, candidates)).toBe(true);
    expect(probeStillFits(readProbe({ yol: '/w/a.mov', boyut: 11, mtime: 5 })!, candidates)).toBe(false);
    expect(probeStillFits(readProbe({ yol: '/w/a.mov', boyut: 10, mtime: 6 })!, candidates)).toBe(false);
    expect(probeStillFits(readProbe({ yol: '/w/b.mov', boyut: 10, mtime: 5 })!, candidates)).toBe(false);
  });

  it('lets the candidates go only after an import that was neither stopped nor cut short', () => {
    expect(importLetsGo({ iptal: false, yarim: false })).toBe(true);
    expect(importLetsGo({ iptal: true, yarim: false })).toBe(false);
    expect(importLetsGo({ iptal: false, yarim: true })).toBe(false);
    expect(importLetsGo(null)).toBe(false);
  });
});

describe('helpers', () => {
  it('runs at most the limit at once, the rest in order', async () => {
    const limiter = new Limiter(2);
    const releases: (() => void)[] = [];
    let running = 0;
    let most = 0;
    const order: number[] = [];
    const tasks = [0, 1, 2, 3, 4].map((i) =>
      limiter.run(async () => {
        running++;
        most = Math.max(most, running);
        order.push(i);
        await new Promise<void>((r) => releases.push(r));
        running--;
      }),
    );
    while (order.length < 5) {
      await Promise.resolve();
      releases.shift()?.();
      await new Promise((r) => setTimeout(r, 0));
    }
    while (running > 0) {
      releases.shift()?.();
      await new Promise((r) => setTimeout(r, 0));
    }
    await Promise.all(tasks);
    expect(most).toBe(2);
    expect(order).toEqual([0, 1, 2, 3, 4]);
  });

  it('names the program that holds a busy disk', () => {
    expect(ejectFailureText('corvak:error:{"key":"error.backend.volume_eject_busy","params":{"program":"vlc"}}')).toBe(
      "The disk is in use by vlc and can't be ejected yet.",
    );
    expect(ejectFailureText('corvak:error:{"key":"error.backend.volume_eject_failed"}')).toBe("The disk couldn't be ejected.");
  });
});

describe('the transfer screen stop', () => {
  // The stop takes the running transfer's own button from the machine state:
  // the commands need the job's id, which the screen does not hold.
  it.each([
    [
      'an import',
      { id: 7, tur: 'ice_aktarma', eylemler: [{ ad: 'durdur', komut: 'import_durdur', args: { id: 7 } }] },
      ['import_durdur', { id: 7 }],
    ],
    [
      'an offload and import in its offload step',
      {
        id: 9,
        tur: 'diske_alma_ve_ice_aktarma',
        eylemler: [
          { ad: 'duraklat', komut: 'makine_duraklat', args: { id: 9 } },
          { ad: 'birak', komut: 'aktarma_birak', args: { id: 9 } },
        ],
      },
      ['aktarma_birak', { id: 9 }],
    ],
    [
      'no transfer, only an analysis',
      { id: 3, tur: 'konusma', eylemler: [{ ad: 'vazgec', komut: 'makine_vazgec', args: { id: 3 } }] },
      null,
    ],
  ])('%s', async (_name, job, expected) => {
    const calls: [string, object | undefined][] = [];
    await stopRunningTransfer(
      services(async (command, args) => {
        calls.push([command, args]);
        return command === 'makine_durumu' ? { isler: [job] } : 'uygulandi';
      }),
    );
    expect(calls.slice(1)).toEqual(expected ? [expected] : []);
  });
});
