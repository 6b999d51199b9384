import { describe, expect, it } from 'vitest';
import { acceptsMark, isCancelled, mergeMark, onlyClosest, stepMark, type InClipMark } from './inClip';

const mark = (ms: number, extra: Partial<InClipMark> = {}): InClipMark => ({
  ms,
  skor: 1,
  kanit: null,
  yaklasik: false,
  kanal: 'yazi',
  ...extra,
});
const event = (ms: number, extra: Record<string, unknown> = {}) => ({ ...mark(ms), clip_id: 5, istek: 2, onceki_ms: null, ...extra });

describe('in-clip marks', () => {
  it('takes only events of the newest request for the scoped clip', () => {
    expect(acceptsMark(event(100), 2, 5)).toBe(true);
    expect(acceptsMark(event(100, { istek: 1 }), 2, 5)).toBe(false);
    expect(acceptsMark(event(100, { clip_id: 6 }), 2, 5)).toBe(false);
    expect(acceptsMark(event(100, { istek: null }), 2, 5)).toBe(false);
    expect(acceptsMark(null, 2, 5)).toBe(false);
  });

  it('appends in time order, replaces at the same time, and lets a refinement replace its mark', () => {
    let list: InClipMark[] = [];
    list = mergeMark(list, event(3000, { kanal: 'goruntu', skor: 0.2 }));
    list = mergeMark(list, event(1000));
    expect(list.map((m) => m.ms)).toEqual([1000, 3000]);
    list = mergeMark(list, event(3000, { kanal: 'goruntu', skor: 0.3 }));
    expect(list.map((m) => [m.ms, m.skor])).toEqual([
      [1000, 1],
      [3000, 0.3],
    ]);
    list = mergeMark(list, event(3500, { kanal: 'goruntu', skor: 0.4, onceki_ms: 3000 }));
    expect(list.map((m) => m.ms)).toEqual([1000, 3500]);
    // a refinement landing on a time already held keeps the one that was there
    list = mergeMark(list, event(1000, { kanal: 'goruntu', skor: 0.5, onceki_ms: 3500 }));
    expect(list).toEqual([mark(1000)]);
  });

  it('labels a list of closest moments only, stays quiet about a cancelled search, and steps within bounds', () => {
    expect(onlyClosest([mark(1, { yaklasik: true }), mark(2, { yaklasik: true })])).toBe(true);
    expect(onlyClosest([mark(1, { yaklasik: true }), mark(2)])).toBe(false);
    expect(onlyClosest([])).toBe(false);
    expect(isCancelled('__iptal__')).toBe(true);
    expect(isCancelled('corvak:error:{"key":"klipte.needs_text"}')).toBe(false);
    expect([stepMark(3, null, 1), stepMark(3, null, -1), stepMark(3, 2, 1), stepMark(3, 0, -1), stepMark(0, null, 1)]).toEqual([
      0,
      2,
      2,
      0,
      null,
    ]);
  });
});
