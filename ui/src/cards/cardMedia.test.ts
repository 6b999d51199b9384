import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClipRow } from '../app/library';
import {
  canHover,
  cardCoverPath,
  clockText,
  hoverBytes,
  priorityIds,
  prioritySender,
  scrubAt,
  sheetCell,
  stripTile,
  usableSheet,
} from './cardMedia';
import { HoverFrames } from './hoverFrames';
import { pictureLoads, testSheetFormat } from './sheetFormat';

describe('card cover names', () => {
  it.each([
    ['/d/thumbs/A1.jpg', '/d/thumbs/A1.kart.jpg'],
    ['/d/thumbs/A1.heic', '/d/thumbs/A1.kart.jpg'],
    ['/d/thumbs/a.b.jpg', '/d/thumbs/a.b.kart.jpg'],
    ['A1.jpg', 'A1.kart.jpg'],
    ['/d/thumbs/X.kart.jpg', null],
    ['/d/thumbs/X.kart.yarim.jpg', null],
    ['/d/thumbs/X.JPG', null],
    ['/d/thumbs/X.png', null],
    ['/d/thumbs.jpg/X', null],
    ['', null],
    [null, null],
  ])('%s gives %s', (thumb, card) => {
    expect(cardCoverPath(thumb)).toBe(card);
  });
});

const sheetRow: ClipRow = {
  id: 1,
  duration_ms: 16000,
  atlas_path: '/d/thumbs/atlas/k.jpg',
  atlas_hucre_w: 160,
  atlas_hucre_h: 90,
  atlas_sutun: 4,
  atlas_hucre_sayisi: 16,
  atlas_hucre_ms: Array.from({ length: 16 }, (_, i) => i * 1000 + 500).join(','),
};

describe('scrubbing', () => {
  it.each([
    // f, cell, column, row, label
    [0, 0, 0, 0, '0:00'],
    [0.5, 8, 0, 2, '0:08'],
    [0.99, 15, 3, 3, '0:15'],
    [1, 15, 3, 3, '0:15'],
  ])('a sheet of 16 cells at f = %s shows cell %s', (f, index, column, row, label) => {
    const cell = sheetCell(usableSheet(sheetRow)!, f, 16000);
    expect({ index: cell.index, column: cell.column, row: cell.row, columns: cell.columns, rows: cell.rows }).toEqual({
      index,
      column,
      row,
      columns: 4,
      rows: 4,
    });
    expect(clockText(cell.ms!)).toBe(label);
  });

  it.each([
    // f, tile, label time in ms for a 100 s clip
    [0, 0, 5000],
    [0.5, 5, 55000],
    [0.99, 9, 95000],
    [1, 9, 95000],
  ])('the filmstrip at f = %s shows tile %s labelled %s ms', (f, index, ms) => {
    const tile = stripTile(f, 100000);
    expect(tile.index).toBe(index);
    expect(tile.column).toBe(index);
    expect(tile.ms).toBeCloseTo(ms, 6);
  });

  it('prefers a usable sheet, then the filmstrip, and else leaves the cover alone', () => {
    const strip = { id: 2, duration_ms: 10000, filmstrip_path: '/d/filmstrips/k_strip4.jpg' };
    expect(scrubAt(sheetRow, 0.5)).toMatchObject({ kind: 'atlas', path: '/d/thumbs/atlas/k.jpg' });
    expect(scrubAt({ ...strip, atlas_path: '/d/a.jpg', atlas_sutun: null }, 0.5)).toMatchObject({
      kind: 'serit',
      index: 5,
      path: strip.filmstrip_path,
    });
    expect(scrubAt({ ...strip, filmstrip_path: '' }, 0.5)).toBeNull();
    expect(scrubAt({ id: 3 }, 0.5)).toBeNull();
    // no duration: the tile still moves, with no time to show
    expect(stripTile(0.5, null)).toMatchObject({ index: 5, ms: null });
  });
});

describe('filmstrip priority', () => {
  const rows: ClipRow[] = Array.from({ length: 80 }, (_, i) => ({
    id: i + 1,
    // every third row has a filmstrip, every fifth a sheet
    filmstrip_path: i % 3 === 0 ? `/s/${i}.jpg` : null,
    ...(i % 5 === 0 ? { atlas_path: '/a.jpg', atlas_hucre_w: 1, atlas_hucre_h: 1, atlas_sutun: 1, atlas_hucre_sayisi: 2 } : {}),
  }));

  it('lists the shown cards in list order, then of the next 50 rows those without filmstrip or sheet', () => {
    const ids = priorityIds(rows, new Set([3, 1, 2]));
    expect(ids.slice(0, 3)).toEqual([1, 2, 3]);
    const followers = ids.slice(3);
    const expected = rows
      .slice(3, 53)
      .filter((r) => (r.id - 1) % 3 !== 0 && (r.id - 1) % 5 !== 0)
      .map((r) => r.id);
    expect(followers).toEqual(expected);
    expect(followers.every((id) => id <= 53)).toBe(true);
    expect(priorityIds(rows, new Set())).toEqual([]);
  });

  it('sends a changed list once and never an empty one', () => {
    const sent: number[][] = [];
    const send = prioritySender((ids) => sent.push(ids));
    expect(send([1, 2])).toBe(true);
    expect(send([1, 2])).toBe(false);
    expect(send([])).toBe(false);
    expect(send([2, 1])).toBe(true);
    expect(send([2, 1, 3])).toBe(true);
    expect(sent).toEqual([
      [1, 2],
      [2, 1],
      [2, 1, 3],
    ]);
  });
});

describe('hover frames', () => {
  const clip: ClipRow = { id: 1, path: '/c/A.mov', duration_ms: 10000, offline: false, kayip: false, erisilemiyor: false };
  beforeEach(() => {
    vi.useFakeTimers();
    URL.createObjectURL = vi.fn(() => 'blob:frame');
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    [clip, true],
    [{ ...clip, offline: true }, false],
    [{ ...clip, kayip: true }, false],
    [{ ...clip, erisilemiyor: true }, false],
    [{ ...clip, duration_ms: 0 }, false],
    [{ ...clip, duration_ms: null }, false],
    [{ ...clip, path: '' }, false],
  ])('asks for %o: %s', (row, expected) => {
    expect(canHover(row as ClipRow)).toBe(expected);
  });

  it('reads only non-empty bytes', () => {
    expect(hoverBytes(new Uint8Array([0xff, 0xd8]))).toEqual(new Uint8Array([0xff, 0xd8]));
    expect(hoverBytes(new Uint8Array(0))).toBeNull();
    expect(hoverBytes([0xff, 0xd8])).toEqual(new Uint8Array([0xff, 0xd8]));
    expect(hoverBytes(null)).toBeNull();
    expect(hoverBytes({ bytes: [1] })).toBeNull();
  });

  it('waits 120 ms, keeps one request in flight, sends the newest waiting position and releases on leaving', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const invoke = vi.fn((command: string) => (command === 'hover_kare' ? new Promise((r) => answers.push(r)) : Promise.resolve(null)));
    const frames: (string | null)[] = [];
    const hover = new HoverFrames(invoke);
    hover.listen((url) => frames.push(url));
    hover.enter(clip, 0.1);
    hover.move(0.2);
    await vi.advanceTimersByTimeAsync(119);
    expect(invoke).not.toHaveBeenCalledWith('hover_kare', expect.anything());
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenLastCalledWith('hover_kare', { yol: '/c/A.mov', sureSn: 10, oran: 0.2 });
    hover.move(0.3);
    hover.move(0.4);
    expect(invoke.mock.calls.filter((c) => c[0] === 'hover_kare')).toHaveLength(1);
    answers[0](new Uint8Array([0xff, 0xd8]));
    await vi.advanceTimersByTimeAsync(0);
    expect(frames.at(-1)).toBe('blob:frame');
    expect(invoke).toHaveBeenLastCalledWith('hover_kare', { yol: '/c/A.mov', sureSn: 10, oran: 0.4 });
    // an empty answer keeps the frame shown
    answers[1](new Uint8Array(0));
    await vi.advanceTimersByTimeAsync(0);
    expect(frames.at(-1)).toBe('blob:frame');
    hover.leave();
    expect(invoke).toHaveBeenLastCalledWith('hover_kare_birak');
    expect(frames.at(-1)).toBeNull();
  });

  it('drops an answer that arrives after leaving, and asks nothing for a clip it cannot open', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const invoke = vi.fn((command: string) => (command === 'hover_kare' ? new Promise((r) => answers.push(r)) : Promise.resolve(null)));
    const frames: (string | null)[] = [];
    const hover = new HoverFrames(invoke);
    hover.listen((url) => frames.push(url));
    hover.enter(clip, 0.5);
    await vi.advanceTimersByTimeAsync(120);
    hover.leave();
    answers[0](new Uint8Array([1]));
    await vi.advanceTimersByTimeAsync(0);
    expect(frames.filter((f) => f !== null)).toEqual([]);
    invoke.mockClear();
    hover.enter({ ...clip, offline: true }, 0.5);
    await vi.advanceTimersByTimeAsync(500);
    hover.leave();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('stops asking once the backend says it has no hover frames', async () => {
    const invoke = vi.fn((command: string) =>
      command === 'hover_kare' ? Promise.reject('corvak:error:{"key":"error.backend.not_built","params":{}}') : Promise.resolve(null),
    );
    const hover = new HoverFrames(invoke);
    hover.enter(clip, 0.5);
    await vi.advanceTimersByTimeAsync(120);
    hover.leave();
    hover.enter(clip, 0.5);
    await vi.advanceTimersByTimeAsync(500);
    expect(invoke.mock.calls.filter((c) => c[0] === 'hover_kare')).toHaveLength(1);
  });
});

describe('frame sheet format test', () => {
  afterEach(() => vi.useRealTimers());

  it('reports the answer of the picture, and nothing when there is no test picture or a call fails', async () => {
    const calls: [string, unknown][] = [];
    const make = (path: unknown, fail = false) =>
      vi.fn(async (command: string, args?: object) => {
        calls.push([command, args]);
        if (fail) throw new Error('error.backend.not_built');
        return command === 'atlas_bicim_sinamasi' ? path : null;
      });
    await testSheetFormat(make(null));
    await testSheetFormat(make('/d/thumbs/atlas/sinama.heic', true));
    expect(calls.map((c) => c[0])).toEqual(['atlas_bicim_sinamasi', 'atlas_bicim_sinamasi']);
  });

  it('counts a picture that neither loads nor fails within the wait as unsupported', async () => {
    vi.useFakeTimers();
    // jsdom loads no pictures: the element neither loads nor fails
    const result = pictureLoads('asset://localhost/x.heic', 3000);
    await vi.advanceTimersByTimeAsync(2999);
    let settled = false;
    result.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(false);
  });
});
