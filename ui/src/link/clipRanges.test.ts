import { describe, expect, it } from 'vitest';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { changedDetails, ClipRangeEditor, markerSeconds, movedPair, readChapter, readRanges, type ClipRange } from './clipRanges';

const listed: ClipRange = { id: 7, start_ms: 1000, end_ms: 2500, title: ' Entry ', note: null };

describe('scene changes from the clip preview', () => {
  it.each([
    [1000.4, 2499.6, null],
    [2499.6, 1000.4, null],
    [1000.5, 2500, { startMs: 1001, endMs: 2500 }],
    [3000, 1200.2, { startMs: 1200, endMs: 3000 }],
  ])('a range dragged to %d–%d sends %j', (a, b, expected) => {
    expect(movedPair(listed, a, b)).toEqual(expected);
  });

  it.each([
    ['Entry', '', null],
    ['  Entry', '   ', null],
    ['Entry', 'wide', { title: 'Entry', note: 'wide' }],
    ['', '', { title: '', note: '' }],
  ])('title %j and note %j send %j', (title, note, expected) => {
    expect(changedDetails(listed, title, note)).toEqual(expected);
  });

  it('adds a scene from two marks, smaller first and rounded, and lists again after each change', async () => {
    const calls: RecordedCalls = [];
    let ranges: ClipRange[] = [];
    const services = recordingServices(
      { clip_ranges: [{ id: 7, start_ms: 1000, end_ms: 2500, title: null, note: null }], add_clip_range: 7 },
      calls,
    );
    const editor = new ClipRangeEditor(services, 3, (r) => (ranges = r));
    expect(await editor.mark(2500.4)).toBe('opened');
    expect(editor.opened).toBe(2500);
    expect(await editor.mark(999.6)).toBe('added');
    expect(calls.map((c) => [c.command, c.args])).toEqual([
      ['add_clip_range', { fileId: 3, startMs: 1000, endMs: 2500 }],
      ['clip_ranges', { fileId: 3 }],
    ]);
    expect(ranges).toHaveLength(1);
    calls.length = 0;
    expect(await editor.move(ranges[0], 1000.2, 2500.3)).toBe(false);
    expect(await editor.details(ranges[0], '  ', '')).toBe(false);
    expect(calls).toEqual([]);
    await editor.remove(ranges[0]);
    expect(calls.map((c) => c.command)).toEqual(['delete_clip_range', 'clip_ranges']);
    expect(calls[0].args).toEqual({ id: 7, fileId: 3 });
  });

  it('sends no scene for two marks at one moment and reads answers defensively', async () => {
    const calls: RecordedCalls = [];
    const editor = new ClipRangeEditor(recordingServices({}, calls), 3, () => undefined);
    await editor.mark(500);
    expect(await editor.mark(500.2)).toBe('none');
    expect(calls).toEqual([]);
    expect(readRanges([{ id: 1, start_ms: 2, end_ms: 3 }, { start_ms: 1 }])).toEqual([
      { id: 1, start_ms: 2, end_ms: 3, title: null, note: null },
    ]);
    expect(markerSeconds([{ an_ms: 12_345, kamera: 'GoPro' }])).toEqual([12.345]);
    expect(readChapter(null)).toBeNull();
    expect(readChapter({ kayit: '0012', sira: 2, toplam: 3, sure_ms: 9, ids: [4, 5, 6] })).toEqual({
      kayit: '0012',
      sira: 2,
      toplam: 3,
      sure_ms: 9,
      ids: [4, 5, 6],
    });
  });
});
