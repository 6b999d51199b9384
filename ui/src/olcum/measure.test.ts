import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageMeasurements, SCRIPT_ERROR_LABEL } from './measure';
import { bytesText, durationText, performanceReport, runPerformance, type RunEnv } from './olcum';

function setup({ visible = true, inside = true } = {}) {
  let now = 0;
  const invoke = vi.fn(async (_c: string, _a?: object) => null as never);
  const m = new PageMeasurements({ invoke, insideApp: () => inside, now: () => now, visible: () => visible });
  return {
    m,
    invoke,
    advance: (ms: number) => (now += ms),
    calls: (c: string) => invoke.mock.calls.filter(([name]) => name === c).map(([, a]) => a),
  };
}

describe('samples and counters', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('drops bad samples and anything past 200 waiting, sends once after 60 s', () => {
    const { m, calls } = setup();
    m.sample('x', -5);
    m.sample('x', Number.NaN);
    m.sample('x', '12' as unknown as number);
    for (let i = 0; i < 201; i++) m.sample('kaydirma_kare', i);
    m.count('uyari.a');
    m.count('uyari.a', 2);
    vi.advanceTimersByTime(59_999);
    expect(calls('alpha_on_yuz_sayaclari')).toEqual([]);
    vi.advanceTimersByTime(1);
    const [{ sayaclar }] = calls('alpha_on_yuz_sayaclari') as { sayaclar: [string, number][] }[];
    expect(sayaclar).toHaveLength(201);
    expect(sayaclar[199]).toEqual(['kaydirma_kare', 199]);
    expect(sayaclar.at(-1)).toEqual(['uyari.a', 3]);
    vi.advanceTimersByTime(120_000);
    expect(calls('alpha_on_yuz_sayaclari')).toHaveLength(1);
  });

  it('outside the application nothing is sent', () => {
    const { m, calls } = setup({ inside: false });
    m.count('x');
    vi.advanceTimersByTime(60_000);
    expect(calls('alpha_on_yuz_sayaclari')).toEqual([]);
  });

  it('the activity ping goes out at most every 5000 ms', () => {
    const { m, advance, calls } = setup();
    m.activity();
    advance(4999);
    m.activity();
    advance(1);
    m.activity();
    expect(calls('kullanici_etkilesimi')).toHaveLength(2);
  });
});

describe('the freeze watcher', () => {
  it('reports the extra delay of a late tick while visible, nothing while hidden', async () => {
    vi.useFakeTimers();
    for (const [visible, expected] of [
      [true, [['donma_ms', 1500]]],
      [false, []],
    ] as const) {
      const { m, advance, calls } = setup({ visible });
      m.startFreezeWatcher();
      advance(1750);
      vi.advanceTimersByTime(250);
      advance(250);
      vi.advanceTimersByTime(250);
      m.flush();
      m.stop();
      const sent = calls('alpha_on_yuz_sayaclari') as { sayaclar: unknown[] }[];
      expect(sent.flatMap((s) => s.sayaclar)).toEqual(expected);
    }
    vi.useRealTimers();
  });
});

describe('page failures', () => {
  it('a rejection with a plain text reports it with an empty stack', () => {
    const { m, calls } = setup();
    m.onUnhandledRejection('disk went away');
    expect(calls('on_yuz_cokmesi')).toEqual([{ bolge: 'yakalanmayan söz', mesaj: 'disk went away', yigin: '' }]);
    expect(calls('save_crash_report')).toEqual([
      { payload: { tur: 'crash', metin: `Yakalanmamış Promise Hatası: disk went away`, surum: '', macos_surumu: '', gunluk_ozeti: '' } },
    ]);
  });

  it('a script error: a crash record always, the log line only with an error object; stacks cut to 4000', () => {
    const { m, calls } = setup();
    m.onPageError({ message: '', filename: 'index.js', lineno: 3, colno: 9 });
    expect(calls('on_yuz_cokmesi')).toEqual([]);
    const error = new Error('boom');
    error.stack = 'x'.repeat(5000);
    m.onPageError({ message: 'Uncaught Error: boom', filename: 'index.js', lineno: 1, colno: 2, error });
    const crashes = calls('save_crash_report') as { payload: { metin: string; gunluk_ozeti: string } }[];
    expect(crashes[0].payload.metin).toBe(`${SCRIPT_ERROR_LABEL}: Bilinmeyen hata`);
    expect(crashes[0].payload.metin).toBe('JS Hatası: Bilinmeyen hata');
    expect(crashes[0].payload.gunluk_ozeti).toBe('index.js:3:9\n');
    const [logged] = calls('on_yuz_cokmesi') as { bolge: string; yigin: string }[];
    expect(logged.bolge).toBe('pencere');
    expect(logged.yigin).toHaveLength(4000);
  });

  it('a failing bridge never throws into the page', () => {
    const invoke = vi.fn(() => {
      throw new Error('no bridge');
    });
    const m = new PageMeasurements({ invoke, insideApp: () => true, now: () => 0, visible: () => true });
    expect(() => m.reportPageFailure('x', 'y', 'z')).not.toThrow();
  });
});

describe('the start timing line', () => {
  it('joins the known parts and milestones', () => {
    const { m, calls } = setup();
    m.markMilestone('katalog sorgusu');
    m.markMilestone('katalog sorgusu');
    m.sendStartLine({ originWallMs: new Date(2026, 0, 2, 9, 5, 7).getTime(), responseEnd: 12.4, moduleStart: 80.6, ready: 420 });
    m.stop();
    expect(calls('on_yuz_olcumu')).toEqual([{ satir: 'gezinme 09:05:07 · html 12ms · modül 81ms · katalog sorgusu 0ms · hazır 420ms' }]);
  });
});

describe('the performance run', () => {
  const backend = {
    klip_sayisi: 0,
    veritabani_bayt: 2_500_000,
    adimlar: [
      { ad: 'liste', aciklama: 'Tüm klipler.', birim: 'satır', miktar: 0, ilk_ms: 3, en_iyi_ms: 1, ortanca_ms: 2, en_kotu_ms: 1500 },
    ],
  };
  const env = (): RunEnv => {
    let t = 0;
    return {
      now: () => (t += 5),
      frame: async () => (t += 16),
      grid: () => null,
      scrollStats: () => null,
      cores: 8,
      memoryGb: null,
      reducedMotion: true,
      date: () => new Date(0),
    };
  };

  it('with an empty catalogue skips the scroll step and reports in Markdown', async () => {
    const invoke = vi.fn(async (c: string, _a?: object) => (c === 'olcum_kosumu' ? backend : []));
    const services = { invoke, dinle: vi.fn(), kopyala: vi.fn() } as never;
    const result = await runPerformance(services, env());
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['olcum_kosumu', 'list_videos', 'list_videos', 'list_videos']);
    expect(invoke.mock.calls[2][1]).toMatchObject({ filters: ['dikey'] });
    expect(invoke.mock.calls[3][1]).toMatchObject({ query: 'a', scope: 'all', collection: 0 });
    expect(result.onYuz.map((s) => s.not)).toEqual(['0 satır', '', '0 sonuç', 'atlandı: kaydırılacak ızgara yok']);
    const report = performanceReport(result);
    expect(report.split('\n')[0]).toBe('# Corvak — performans ölçümü');
    expect(report).toContain('2.4 MB');
    expect(report).toContain('hareketi azaltma');
    expect(report).toContain('| liste | 3.0 ms | 1.0 ms | 2.0 ms | 1.50 sn | 0 satır |');
  });

  it.each([
    [512, '512 B'],
    [2048, '2 KB'],
    [3 * 1024 * 1024, '3.0 MB'],
  ])('%i bytes read %s', (n, text) => expect(bytesText(n)).toBe(text));

  it('durations under a second in ms, else in seconds', () => {
    expect([durationText(999.94), durationText(1234)]).toEqual(['999.9 ms', '1.23 sn']);
  });
});
