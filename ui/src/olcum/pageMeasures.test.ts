import { describe, expect, it, vi } from 'vitest';
import { watchPlayback, watchScrollFrames } from './pageMeasures';
import { MAX_CLIPS_PER_MARKING, WrongMarks } from './wrongMarks';

function sink() {
  const counts = new Map<string, number>();
  return {
    counts,
    sample: vi.fn(),
    count: (name: string, by = 1) => counts.set(name, (counts.get(name) ?? 0) + by),
  };
}

describe('playback measures', () => {
  it('a playback is watched once and stalls once; a wait before it plays is no stall', () => {
    const s = sink();
    const video = document.createElement('video');
    const stop = watchPlayback(video, false, s);
    video.dispatchEvent(new Event('waiting'));
    video.dispatchEvent(new Event('playing'));
    video.dispatchEvent(new Event('playing'));
    video.dispatchEvent(new Event('waiting'));
    video.dispatchEvent(new Event('waiting'));
    expect(Object.fromEntries(s.counts)).toEqual({ oynatma_izlenen: 1, oynatma_takilma: 1 });
    stop();
    video.dispatchEvent(new Event('playing'));
    expect(s.counts.get('oynatma_izlenen')).toBe(1);
  });

  it('in the lenvor view every wait for the picture is a lenvor wait', () => {
    const s = sink();
    const video = document.createElement('video');
    watchPlayback(video, true, s);
    video.dispatchEvent(new Event('waiting'));
    video.dispatchEvent(new Event('playing'));
    video.dispatchEvent(new Event('waiting'));
    expect(Object.fromEntries(s.counts)).toEqual({ lenvor_bekleme: 2, oynatma_izlenen: 1, oynatma_takilma: 1 });
  });
});

describe('scroll frames', () => {
  it('counts the frames of one burst and those over the budget, when the scrolling ends', () => {
    const s = sink();
    const element = document.createElement('div');
    const frames: FrameRequestCallback[] = [];
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    watchScrollFrames(element, s, (cb) => frames.push(cb));
    const frame = (t: number) => frames.shift()!(t);
    element.dispatchEvent(new Event('scroll'));
    frame(1016);
    element.dispatchEvent(new Event('scroll'));
    frame(1032);
    now = 1040;
    element.dispatchEvent(new Event('scroll'));
    frame(1100); // 68 ms: late
    expect(s.counts.size).toBe(0);
    frame(1300); // quiet for more than 150 ms: the burst ends with this frame
    expect(Object.fromEntries(s.counts)).toEqual({ kaydirma_kare: 4, kaydirma_gec: 2 });
    expect(frames).toHaveLength(0);
    vi.restoreAllMocks();
  });
});

describe('wrong marks', () => {
  it('count a clip once per marking and at most 50 clips of one marking', () => {
    const invoke = vi.fn(async () => null as never);
    const marks = new WrongMarks(() => invoke);
    marks.chip(1, 'sense_drone');
    marks.chip(1, 'sense_drone');
    marks.chip(1, 'sense_selfie');
    for (let klip = 100; klip < 100 + MAX_CLIPS_PER_MARKING + 5; klip++) marks.result(klip, 'deniz');
    marks.result(100, 'dağ');
    const calls = invoke.mock.calls as unknown as [string, object][];
    expect(calls.filter(([c]) => c === 'alpha_cip_yanlis').map(([, a]) => a)).toEqual([
      { klip: 1, cip: 'sense_drone' },
      { klip: 1, cip: 'sense_selfie' },
    ]);
    const results = calls.filter(([c]) => c === 'alpha_arama_yanlis').map(([, a]) => a);
    expect(results).toHaveLength(MAX_CLIPS_PER_MARKING + 1);
    expect(results.at(-1)).toEqual({ klip: 100 });
  });
});
