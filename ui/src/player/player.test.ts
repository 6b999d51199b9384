import { describe, expect, it, vi, beforeEach } from 'vitest';
import type { PageServices } from '../bridge/services';
import { CopyRequester, isHeavy, type CopyRequesterHooks } from './copyRequester';
import {
  makeSourceRecord,
  mergeFrameTimes,
  showFrame,
  frameStart,
  stepFrames,
  stepOrigin,
  stepFrom,
  momentMs,
  needsFrameTimes,
} from './frames';
import { parse_cube_text, lut_display_name, CubeParseError } from './lut';
import {
  cacheTrace,
  clipTime,
  defectMarks,
  iconSeekTarget,
  meterBars,
  soundEvents,
  speech_ranges_from_trace,
  trace_samples,
  traceCache,
  waveform_columns,
  type SoundTrace,
} from './soundTrace';
import { scrubEnabled } from './scrub';
import { NativeSession, nativeWanted, type NativeHooks } from './nativePlayer';
import { PlayerHub } from './hub';

/** Services whose answers the test settles by hand, and whose listeners it can call. */
function manualServices() {
  const calls: { command: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const listeners = new Map<string, ((p: unknown) => void)[]>();
  const services = {
    invoke: (command: string, args: Record<string, unknown> = {}) =>
      new Promise((resolve, reject) => {
        calls.push({ command, args, resolve, reject });
      }),
    dinle: (event: string, handler: (p: unknown) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return Object.assign(
        () =>
          listeners.set(
            event,
            (listeners.get(event) ?? []).filter((h) => h !== handler),
          ),
        { hazir: Promise.resolve(true) },
      );
    },
  } as unknown as PageServices;
  const emit = (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h(payload));
  const named = (command: string) => calls.filter((c) => c.command === command);
  return { services, calls, emit, named };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the heavy rule', () => {
  it.each([
    [{ id: 1, oynatma: 'yalniz_kopya', width: 10, height: 10 }, true],
    [{ id: 1, oynatma: 'dogrudan', width: 8192, height: 4320 }, false],
    [{ id: 1, width: 4096, height: 2431 }, true],
    [{ id: 1, width: 4096, height: 2430 }, false], // exactly 9,953,280 pixels
    [{ id: 1, width: 3840, height: 2592 }, false], // exactly 9,953,280 pixels
    [{ id: 1, size: 31_250_001, duration_ms: 1000 }, true], // just over 250 Mbit/s
    [{ id: 1, size: 31_250_000, duration_ms: 1000 }, false],
    [{ id: 1, size: 31_250_001, duration_ms: 10 }, true], // duration counts as at least a second
  ])('%o heavy: %s', (row, heavy) => expect(isHeavy(row)).toBe(heavy));
});

function requesterWith(heavy = true) {
  const m = manualServices();
  let shown: number | null = 7;
  const hooks: CopyRequesterHooks & { played: [number, string][]; reported: unknown[]; silent: unknown[]; states: number[] } = {
    played: [],
    reported: [],
    silent: [],
    states: [],
    shown: () => shown,
    heavy: () => heavy,
    play: (id, path) => hooks.played.push([id, path]),
    report: (_id, e) => hooks.reported.push(e),
    silentError: (_id, e) => hooks.silent.push(e),
    fileState: (id) => hooks.states.push(id),
  };
  const requester = new CopyRequester(m.services, hooks);
  return { ...m, requester, hooks, show: (id: number | null) => (shown = id) };
}

describe('the rows the player side holds', () => {
  it('holds only the listed rows, keeping a copy announced by event while its clip stays listed', () => {
    const { services, emit } = manualServices();
    const hub = new PlayerHub(services);
    hub.setRows([{ id: 1 }, { id: 2 }, { id: 3 }]);
    emit('proxy-ready', { id: 2, path: '/p/2-v3.mp4' });
    hub.setRows([{ id: 2 }, { id: 3, proxy_path: '/p/3-v3.mp4' }]);
    expect([...hub.rows.keys()]).toEqual([2, 3]);
    expect(hub.rows.get(2)?.proxy_path).toBe('/p/2-v3.mp4');
    expect(hub.rows.get(3)?.proxy_path).toBe('/p/3-v3.mp4');
    // the list's own word wins over the announced one
    hub.setRows([{ id: 2, proxy_path: '/p/2-v4.mp4' }]);
    expect(hub.rows.get(2)?.proxy_path).toBe('/p/2-v4.mp4');
    hub.setRows([]);
    expect(hub.rows.size).toBe(0);
    hub.dispose();
  });
});

describe('the copy requester', () => {
  it('shares one call per clip and ignores a second visible request in flight', async () => {
    const r = requesterWith();
    r.requester.kopyaIste(7);
    r.requester.kopyaIste(7);
    r.requester.kopyaIste(7, { sessiz: true });
    expect(r.named('ensure_proxy').map((c) => c.args)).toEqual([{ id: 7 }]);
    expect(r.requester.mesgul(7)).toBe(true);
    r.calls[0].resolve('/p/abc-v3.bas.mp4');
    await flush();
    expect(r.hooks.played).toEqual([[7, '/p/abc-v3.bas.mp4']]);
    expect(r.requester.tamamlaniyor(7)).toBe(true);
    expect(r.requester.mesgul(7)).toBe(false);
    r.requester.tamKopyaHazir(7, '/p/abc-v3.mp4');
    expect(r.hooks.played.at(-1)).toEqual([7, '/p/abc-v3.mp4']);
    expect(r.requester.tamamlaniyor(7)).toBe(false);
  });

  it('takes a proxy-ready that came during a visible request as its early outcome', async () => {
    const r = requesterWith();
    r.requester.kopyaIste(7, { yenile: true });
    expect(r.calls[0].args).toEqual({ id: 7, yenile: true });
    r.requester.tamKopyaHazir(7, '/p/abc-v3.mp4');
    r.calls[0].resolve('/p/abc-v3.bas.mp4');
    await flush();
    expect(r.hooks.played).toEqual([[7, '/p/abc-v3.mp4']]);
    expect(r.requester.tamamlaniyor(7)).toBe(false);
  });

  it('reports an early failure and asks the file state on a failed answer', async () => {
    const r = requesterWith();
    r.requester.kopyaIste(7);
    r.requester.tamKopyaBasarisiz(7, 'boom');
    r.calls[0].resolve('/p/abc-v3.bas.mp4');
    await flush();
    expect(r.hooks.reported).toEqual(['boom']);
    expect(r.hooks.played).toEqual([]);
    r.requester.kopyaIste(8, { sessiz: true });
    r.calls[1].reject('nope');
    await flush();
    expect(r.hooks.silent).toEqual(['nope']);
    expect(r.hooks.states).toEqual([8]);
  });

  it('defers the silent request of the heavy clip on screen and cancels it', async () => {
    const r = requesterWith(true);
    r.requester.ekrandakiDegisti(7);
    r.requester.kopyaIste(7, { sessiz: true, erteleEkrandayken: true, yenile: true });
    expect(r.named('ensure_proxy')).toEqual([]);
    expect(r.requester.deferredFor(7)).toBe(true);
    // leaving the clip issues the deferred request
    r.requester.ekrandakiDegisti(9);
    expect(r.named('ensure_proxy').map((c) => c.args)).toEqual([{ id: 7, yenile: true }]);
    // coming back to it while its silent call runs abandons the call
    r.requester.ekrandakiDegisti(7);
    expect(r.named('cancel_proxy').map((c) => c.args)).toEqual([{ id: 7 }]);
    expect(r.requester.deferredFor(7)).toBe(true);
    r.calls[0].reject('late');
    await flush();
    expect(r.hooks.silent).toEqual([]);
  });

  it('cancels only a clip that somebody waits for, and drops its answer', async () => {
    const r = requesterWith();
    r.requester.kopyaIptal(7);
    expect(r.named('cancel_proxy')).toEqual([]);
    r.requester.kopyaIste(7);
    r.requester.kopyaIptal(7);
    expect(r.named('cancel_proxy').map((c) => c.args)).toEqual([{ id: 7 }]);
    r.calls[0].resolve('/p/abc-v3.bas.mp4');
    await flush();
    expect(r.hooks.played).toEqual([]);
    expect(r.requester.tamamlaniyor(7)).toBe(false);
  });
});

describe('frame positions', () => {
  const row = { id: 1, fps: 25 };
  it('builds the source record for the file and its copy', () => {
    expect(makeSourceRecord('a', { id: 1, fps: null }, null)).toMatchObject({ tur: 'orijinal', fps: 30, olculdu: false });
    expect(makeSourceRecord('a', { id: 1, fps: 50, kare_hizi_degisken: true }, null)).toMatchObject({
      fps: 50,
      olculdu: true,
      degisken: true,
    });
    const rates = new Map([['/c/m.mp4', 24]]);
    expect(makeSourceRecord('b', { id: 1, fps: 50 }, '/c/x.mp4', rates)).toMatchObject({
      tur: 'kopya',
      fps: 30,
      olculdu: false,
      degisken: false,
    });
    expect(makeSourceRecord('b', { id: 1, fps: 25 }, '/c/x.mp4', rates).fps).toBe(25);
    expect(makeSourceRecord('b', { id: 1, fps: 50 }, '/c/m.mp4', rates)).toMatchObject({ fps: 24, olculdu: true });
  });

  it.each([
    // fps, t, show, start, step +1, step -1
    [25, 0, 0.02, 0, 0.06, 0.02],
    [25, 1.0, 1.02, 1.0, 1.06, 0.98],
    [25, 1.039, 1.02, 1.0, 1.06, 0.98],
    [30, 0.5, 15.5 / 30, 0.5, 16.5 / 30, 14.5 / 30],
  ])('at %s fps, t=%s', (fps, t, show, start, next, prev) => {
    const record = { fps, zamanlar: [] };
    expect(showFrame(record, t)).toBeCloseTo(show, 9);
    expect(frameStart(record, t)).toBeCloseTo(start, 9);
    expect(stepFrames(record, t, 1)).toBeCloseTo(next, 9);
    expect(stepFrames(record, t, -1)).toBeCloseTo(prev, 9);
  });

  it('uses known frame times of a variable-rate clip and caps a step', () => {
    const record = { fps: 30, zamanlar: [0, 0.04, 0.1, 0.13] };
    expect(showFrame(record, 0.05)).toBeCloseTo(0.07);
    expect(frameStart(record, 0.05)).toBeCloseTo(0.04);
    expect(stepFrames(record, 0.05, 1)).toBeCloseTo(0.115);
    expect(stepFrames(record, 0.05, 2)).toBeCloseTo(0.145); // the last entry: half its step before
    expect(stepFrames(record, 0.05, 1, 0.1)).toBe(0.1);
    expect(stepFrames({ fps: 25, zamanlar: [] }, 0, -3)).toBeCloseTo(0.02);
    expect(momentMs(-1)).toBe(0);
    expect(momentMs(1.0205)).toBe(1021);
  });

  it('starts a step at the element time when it left the chosen moment by more than two frames', () => {
    expect(stepOrigin(1.0, 1.05, 25)).toBeCloseTo(1.051);
    expect(stepOrigin(1.0, 1.1, 25)).toBeCloseTo(1.001);
    expect(stepOrigin(1.0, 1.1, undefined)).toBeCloseTo(1.001);
    expect(stepFrom({ fps: 25, zamanlar: [] }, 1.001, 2, 'kare')).toBeCloseTo(1.1);
    expect(stepFrom({ fps: 25, zamanlar: [] }, 1.001, -1, 'saniye')).toBeCloseTo(0.02);
  });

  it('asks for frame times 0.4 s before the end of the list and merges answers', () => {
    const record = { ...makeSourceRecord('a', { id: 1, fps: 30, kare_hizi_degisken: true }, null), zamanlar: [0, 1, 2, 3] };
    expect(needsFrameTimes(record, 2.4)).toBe(false);
    expect(needsFrameTimes(record, 2.6)).toBe(true);
    expect(needsFrameTimes({ ...record, degisken: false }, 9)).toBe(false);
    expect(mergeFrameTimes([0, 1, 2], [2.0000001, 3, 2.5])).toEqual([0, 1, 2, 2.5, 3]);
    expect(mergeFrameTimes([0, 1, 2], [50, 51])).toEqual([50, 51]);
    const big = Array.from({ length: 20_001 }, (_, i) => i / 100);
    expect(mergeFrameTimes(big, [200, 200.01]).length).toBe(2);
    expect(row.fps).toBe(25);
  });
});

const identity = (n: number, extra = '') => {
  const lines = [`LUT_3D_SIZE ${n}`, extra];
  for (let b = 0; b < n; b++)
    for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) lines.push(`${r / (n - 1)} ${g / (n - 1)} ${b / (n - 1)}`);
  return lines.join('\n');
};

describe('parse_cube_text', () => {
  const failure = (text: string) => {
    try {
      parse_cube_text(text);
      return 'passed';
    } catch (e) {
      return (e as CubeParseError).sebep;
    }
  };
  it.each([
    ['size 65', identity(65), 'passed'],
    ['size 66', 'LUT_3D_SIZE 66', 'boyut'],
    ['size 1', 'LUT_3D_SIZE 1', 'boyut'],
    ['size 33.0', identity(2).replace('LUT_3D_SIZE 2', 'LUT_3D_SIZE 2.0'), 'passed'],
    ['two size arguments', 'LUT_3D_SIZE 2 2', 'gecersiz'],
    ['1D size', 'LUT_1D_SIZE 1024', 'tek_boyutlu'],
    ['data before the size', '0 0 0\n' + identity(2), 'gecersiz'],
    [
      'CR-only line ends with comments',
      identity(2).replaceAll('\n', '\r').replace('LUT_3D_SIZE 2', '# a note\rLUT_3D_SIZE 2 # size'),
      'passed',
    ],
    ['BOM and DOMAIN_MAX after the data', '\uFEFF' + identity(2) + '\nDOMAIN_MAX 2 2 2', 'passed'],
    ['an equal domain', identity(2) + '\nDOMAIN_MIN 0 0 1\nDOMAIN_MAX 1 1 1', 'gecersiz'],
    ['one sample short', identity(2).split('\n').slice(0, -1).join('\n'), 'gecersiz'],
    ['one sample too many', identity(2) + '\n0 0 0', 'gecersiz'],
    ['two numbers', identity(2).replace('0 0 0', '0 0'), 'gecersiz'],
    ['not a number', identity(2).replace('0 0 0', '0 x 0'), 'gecersiz'],
    ['no size', '# nothing', 'gecersiz'],
  ])('%s', (_name, text, outcome) => expect(failure(text)).toBe(outcome));

  it('reads the domain, the title and hexadecimal numbers', () => {
    const cube = parse_cube_text('TITLE "Warm look"\nLUT_3D_INPUT_RANGE 0 2\n' + identity(2).replace('1 1 1', '0x1 1 1'));
    expect(cube.baslik).toBe('Warm look');
    expect(cube.alt).toEqual([0, 0, 0]);
    expect(cube.ust).toEqual([2, 2, 2]);
    expect(cube.veri.length).toBe(24);
    expect(Array.from(cube.veri.slice(21))).toEqual([1, 1, 1]);
  });

  it('shows a stored copy under its own name', () => {
    expect(lut_display_name('/d/lut/1717000000000-Look.cube')).toBe('Look');
    expect(lut_display_name('/d/lut/1717000000000-Film.v2.CUBE')).toBe('Film.v2');
    expect(lut_display_name('plain.cube')).toBe('plain');
  });
});

const trace = (over: Partial<SoundTrace> = {}): SoundTrace => ({
  sure_ms: 10_000,
  adim_ms: 40,
  ort_db: -20,
  tepe_db: -3,
  zarf: new Uint8Array(0),
  olaylar: [],
  dinlenebilir: true,
  dalga: new Uint8Array(0),
  dalga_ms: 0,
  ...over,
});

describe('sound trace views', () => {
  beforeEach(() => traceCache.clear());

  it('reads samples from the waveform bytes, else from the envelope', () => {
    expect(trace_samples(trace({ zarf: Uint8Array.from([255, 0, 254]) }))).toEqual({
      step: 0.04,
      samples: [
        { peak: 1, power: 0.5, clipped: 1 },
        { peak: 0, power: 0, clipped: 0 },
        { peak: 1, power: 1, clipped: 0 },
      ],
    });
    const w = trace_samples(trace({ dalga: Uint8Array.from([255, 255, 127, 0, 9]), dalga_ms: 20 }));
    expect(w.step).toBe(0.02);
    expect(w.samples).toEqual([
      { peak: 1, power: 1, clipped: 1 },
      { peak: (127 / 254) ** 2, power: 0, clipped: 0 },
    ]);
  });

  it('aggregates or interpolates columns and sets the gain from the highest peak', () => {
    const samples = { step: 1, samples: [0.1, 0.2, 0.4, 0.2].map((peak) => ({ peak, power: peak, clipped: 0 })) };
    const wide = waveform_columns(samples, 2, 4);
    expect(wide.columns.map((c) => c.peak)).toEqual([0.2, 0.4]);
    expect(wide.columns[0].power).toBeCloseTo(Math.sqrt((0.01 + 0.04) / 2));
    expect(wide.gain).toBeCloseTo(0.92 / 0.4);
    const narrow = waveform_columns(samples, 8, 4);
    expect(narrow.columns).toHaveLength(8);
    expect(narrow.columns[0].peak).toBeCloseTo(0.1);
    expect(narrow.columns[1].peak).toBeCloseTo(0.125); // a quarter of the way to the second sample
    expect(waveform_columns({ step: 1, samples: [{ peak: 0.1, power: 0, clipped: 0 }] }, 1, 1).gain).toBe(3);
    expect(waveform_columns(samples, 4, 0)).toEqual({ columns: [], gain: 1 });
  });

  it('lights 11 bars and the clipping bar on a clipped envelope byte', () => {
    const t = trace({ zarf: Uint8Array.from([127, 255, 254]) });
    expect(meterBars(t, 0)).toEqual({ lit: 6, clipped: false });
    expect(meterBars(t, 0.05)).toEqual({ lit: 11, clipped: true });
    expect(meterBars(t, 0.09)).toEqual({ lit: 12, clipped: false });
    expect(meterBars(t, 5)).toEqual({ lit: 0, clipped: false });
  });

  it('gives a speech start without an audible run 0.4 s, and 3 s without a trace', () => {
    const quiet = trace({ zarf: new Uint8Array(250) });
    expect(speech_ranges_from_trace(quiet, [1000], 10)).toEqual([{ bas: 1, son: 1.4 }]);
    expect(speech_ranges_from_trace(null, [1000, 2500], 10)).toEqual([
      { bas: 1, son: 2.5 },
      { bas: 2.5, son: 5.5 },
    ]);
    const loud = new Uint8Array(250);
    loud.fill(230, 50, 75); // 2.0 s to 3.0 s
    const ranges = speech_ranges_from_trace(trace({ zarf: loud }), [1500], 10);
    expect(ranges).toHaveLength(1);
    expect(ranges[0].bas).toBeCloseTo(2, 1);
    expect(ranges[0].son).toBeCloseTo(3, 1);
  });

  it('orders the icon kinds and seeks to the first event after the last one', () => {
    const t = trace({
      olaylar: [
        { tur: 'sessiz', bas_ms: 100, son_ms: 200 },
        { tur: 'patlama', bas_ms: 5000, son_ms: 5100 },
        { tur: 'patlama', bas_ms: 2000, son_ms: 2100 },
        { tur: 'konusma', bas_ms: 1, son_ms: 2 },
      ],
    });
    const kinds = soundEvents(t, [
      { bas_ms: 300, son_ms: 900, tur: 'bulanik', guc: 1 },
      { bas_ms: 10, son_ms: 10, tur: 'bulanik', guc: 1 },
    ]);
    expect(kinds.map(([k, list]) => [k, list.map((e) => e.bas_ms)])).toEqual([
      ['patlama', [2000, 5000]],
      ['sessiz', [100]],
      ['odak', [300]],
    ]);
    const patlama = kinds[0][1];
    expect(iconSeekTarget(patlama, 0)).toBeCloseTo(1.6);
    expect(iconSeekTarget(patlama, 1.6)).toBeCloseTo(4.6); // 2.0 is only 0.4 s ahead
    expect(iconSeekTarget(patlama, 9)).toBeCloseTo(1.6);
    expect(iconSeekTarget([{ bas_ms: 200, son_ms: 300 }], 9)).toBe(0);
  });

  it('offers scrub sound only for listenable traces of at most 20 minutes', () => {
    expect(scrubEnabled(trace({ sure_ms: 1_200_000 }))).toBe(true);
    expect(scrubEnabled(trace({ sure_ms: 1_200_001 }))).toBe(false);
    expect(scrubEnabled(trace({ dinlenebilir: false }))).toBe(false);
    expect(scrubEnabled(null)).toBe(false);
  });

  it('keeps 256 traces and drops the oldest for the 257th', () => {
    for (let id = 1; id <= 257; id++) cacheTrace(id, trace());
    expect(traceCache.size).toBe(256);
    expect(traceCache.has(1)).toBe(false);
    expect(traceCache.has(257)).toBe(true);
  });

  it('marks defects with a length and reads their tooltip', () => {
    const marks = defectMarks(
      [
        { bas_ms: 2000, son_ms: 4000, tur: 'bulanik', guc: 0.5 },
        { bas_ms: 3000, son_ms: 3000, tur: 'sarsinti', guc: null },
        { bas_ms: 3_600_000, son_ms: 3_605_000, tur: 'sarsinti', guc: null },
        { bas_ms: 1, son_ms: 9, tur: 'baska', guc: null },
      ],
      (tur) => (tur === 'bulanik' ? 'odak kaçık' : 'sarsıntı'),
    );
    expect(marks.map((m) => m.ipucu)).toEqual(['0:02–0:04 · odak kaçık', '1:00:00–1:00:05 · sarsıntı']);
    expect(clipTime(59.9)).toBe('0:59');
  });
});

describe('the native-player glue', () => {
  const hooks = (over: Partial<NativeHooks> = {}): NativeHooks & { fallbacks: string[] } => {
    const fallbacks: string[] = [];
    return {
      fallbacks,
      fallback: (r) => fallbacks.push(r),
      ready: () => {},
      time: () => {},
      muted: () => true,
      loop: () => true,
      fill: () => false,
      lut: () => null,
      attentive: () => true,
      ...over,
    };
  };

  it('reads the setting: unset or "1" uses the native player, "0" the web video', () => {
    expect([null, undefined, '1', '0'].map(nativeWanted)).toEqual([true, true, true, false]);
  });

  it('sends one command at a time in order and the ready sequence once', async () => {
    const m = manualServices();
    const h = hooks();
    const session = new NativeSession(m.services, 'Space', h, () => 0 as never);
    session.open('/v/a.mov', ['/v/z.mov', '/v/a.mov', '/v/b.mov', '/v/b.mov']);
    await flush();
    expect(m.calls.map((c) => c.command)).toEqual(['yerel_ac']);
    expect(m.calls[0].args).toEqual({ yol: '/v/a.mov', acilis: session.acilis, x: 0, y: 0, w: 0, h: 0 });
    m.calls[0].resolve(null);
    await flush();
    expect(m.calls[1]).toMatchObject({ command: 'yerel_hazirla', args: { yollar: ['/v/z.mov', '/v/b.mov'] } });
    m.calls[1].resolve(null);
    m.emit('yerel-hazir', { acilis: session.acilis + 100, goruntu_hazir: true });
    await flush();
    expect(m.calls).toHaveLength(2);
    m.emit('yerel-hazir', { acilis: session.acilis, goruntu_hazir: true });
    m.emit('yerel-hazir', { acilis: session.acilis, goruntu_hazir: true });
    for (let i = 2; i < 8; i++) {
      await flush();
      m.calls[i].resolve(i === 2 ? { sure: 12 } : null);
    }
    await flush();
    expect(
      m.calls
        .slice(2)
        .map((c) => (c.command === 'yerel_komut' ? `${c.args.tur}=${c.args.deger ?? JSON.stringify(c.args.lut)}` : c.command)),
    ).toEqual(['yerel_durum', 'doldur=0', 'hdr=1', 'ses=0', 'dongu=1', 'lut=null']);
    expect(session.sure).toBe(12);
    session.close();
    expect(m.calls.at(-1)?.command).toBe('yerel_kapat');
    expect(h.fallbacks).toEqual([]);
  });

  it('falls back to the web video without a picture 5 s after opening, on an error, or a failed command', async () => {
    const m = manualServices();
    const timers: (() => void)[] = [];
    const h = hooks();
    const session = new NativeSession(m.services, 'Lenvor', h, (fn) => (timers.push(fn), 0) as never);
    session.open('/v/a.mov', []);
    timers[0]();
    expect(h.fallbacks).toEqual(['goruntu']);
    // the native player is closed once, not left playing under the web video
    expect(m.named('yerel_kapat').length).toBe(1);
    session.close();
    expect(m.named('yerel_kapat').length).toBe(1);

    const second = new NativeSession(m.services, 'Lenvor', hooks(), () => 0 as never);
    const h2 = hooks();
    const third = new NativeSession(m.services, 'Lenvor', h2, () => 0 as never);
    second.open('/v/b.mov', []);
    third.open('/v/c.mov', []);
    m.emit('yerel-hata', { acilis: third.acilis, mesaj: 'x' });
    expect(h2.fallbacks).toEqual(['yerel-hata']);
    // an older opening closing does not close the newer one's player
    const before = m.named('yerel_kapat').length;
    second.close();
    expect(m.named('yerel_kapat').length).toBe(before);

    const h4 = hooks();
    const fourth = new NativeSession(m.services, 'Space', h4, () => 0 as never);
    fourth.open('/v/d.mov', []);
    await flush();
    const opened = m.calls.at(-1)!;
    opened.reject('yerel oynatıcı: geçersiz çerçeve');
    await flush();
    await flush();
    expect(h4.fallbacks).toEqual(['yerel_ac']);
    expect(vi.isMockFunction(m.services.invoke)).toBe(false);
  });
});

describe('the cover repair', () => {
  it('runs one repair at a time and reports its count', async () => {
    const { repairThumbnails } = await import('./repair');
    const { noticeFacts, resetFacts } = await import('../notices/store');
    resetFacts();
    const m = manualServices();
    const first = repairThumbnails(m.services);
    expect(await repairThumbnails(m.services)).toBe(false);
    expect(m.named('repair_thumbnails')).toHaveLength(1);
    m.calls[0].resolve(4);
    expect(await first).toBe(true);
    expect(noticeFacts().report).toMatchObject({ anahtar: 'preview.repaired', veri: { count: 4 } });
  });
});
