import { describe, expect, it } from 'vitest';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { droppedChoice, droppedFolder } from '../import/dropped';
import { offsetText, readDetail, shutterText } from '../kunye/detail';
import { phaseFlag, pointKind } from '../map/catalogMap';
import { compareStep } from './compare';

describe('what V leads to', () => {
  const group = (byId: Record<number, readonly number[]>) => ({ duplicate_group: (args: { id: number }) => byId[args.id] ?? [] });
  it.each([
    ['two chosen: a duel of them', [4, 9], 1, null, {}, { kind: 'duel', ids: [4, 9] }],
    ['three chosen of one group: the copy comparison', [4, 5, 6], 1, null, { 4: [4, 5, 6, 7] }, { kind: 'copies', id: 4 }],
    ['three chosen, one outside the group: not copies', [4, 5, 8], 1, null, { 4: [4, 5, 6] }, { kind: 'not_copies' }],
    ['none chosen, the clip has copies: its group', [], 3, null, { 3: [3, 11] }, { kind: 'copies', id: 3 }],
    ['none chosen, no copies, no candidate: the clip becomes it', [], 3, null, { 3: [3] }, { kind: 'candidate', id: 3 }],
    ['the candidate met on another clip: a duel', [], 3, 8, {}, { kind: 'duel', ids: [8, 3] }],
    ['V on the candidate itself drops it', [], 8, 8, {}, { kind: 'candidate', id: null }],
    ['one chosen counts as none', [5], 3, 8, {}, { kind: 'duel', ids: [8, 3] }],
    ['no current clip: nothing', [], undefined, null, {}, { kind: 'none' }],
  ] as const)('%s', async (_name, selection, current, candidate, groups, expected) => {
    expect(await compareStep(recordingServices(group(groups)), selection, current, candidate)).toEqual(expected);
  });

  it('reads a failing group lookup as no copies', async () => {
    const calls: RecordedCalls = [];
    expect(
      await compareStep(recordingServices({ duplicate_group: new Error('poisoned lock: another task failed inside') }, calls), [], 3, null),
    ).toEqual({ kind: 'candidate', id: 3 });
    expect(calls).toEqual([{ command: 'duplicate_group', args: { id: 3 } }]);
  });
});

describe('dropped files', () => {
  it.each([
    [['/home/u/Shoot/A.mov'], '/home/u/Shoot'],
    [['/home/u/Shoot/A.mov', '/home/u/Shoot/B.mov'], '/home/u/Shoot'],
    [['/home/u/Shoot/Day1/A.mov', '/home/u/Shoot/Day2/'], '/home/u/Shoot'],
    [['/A.mov'], '/'],
    [['relative/A.mov'], null],
  ])('%j open in %s', (paths, folder) => {
    expect(droppedFolder(paths)).toBe(folder);
  });
  it('are chosen by their names without a closing slash', () => {
    expect(droppedChoice(['/home/u/Shoot/Day2/', '/home/u/a.mov', 'x'])).toEqual(['/home/u/Shoot/Day2', '/home/u/a.mov']);
  });
});

describe('the clip detail', () => {
  it('reads what the logic answers and leaves out what is malformed', () => {
    const d = readDetail({
      timecode: '',
      iso: 'x',
      lat: Infinity,
      enstantane_sn: 0.004,
      odak_esdeger: 1,
      ses: [{ kodek: 'aac', kanal: 2, hz: 48000, bit: null }, 'junk'],
      goruntu: null,
      cekim_ani_duvar: true,
    })!;
    expect(d.timecode).toBeNull();
    expect(d.iso).toBeNull();
    expect(d.lat).toBeNull();
    expect(d.odak_esdeger).toBeNull();
    expect(d.ses).toEqual([{ kodek: 'aac', kanal: 2, hz: 48000, bit: null }]);
    expect(d.cekim_ani_duvar).toBe(true);
    expect(readDetail('nonsense')).toBeNull();
  });
  it.each([
    [0.02, '1/50 s'],
    [1 / 30, '1/30 s'],
    [2, '2 s'],
    [1.25, '1.3 s'],
    [0, ''],
  ])('an exposure of %f s reads %s', (seconds, text) => expect(shutterText(seconds)).toBe(text));
  it.each([
    [3720, '+1 h 02 min'],
    [-45, '−45 s'],
    [125, '+2 min 05 s'],
  ])('a clock offset of %i s reads %s', (seconds, text) => expect(offsetText(seconds)).toBe(text));
});

describe('the library map', () => {
  it.each([
    [{ state: 'maybe', in_col: 1 }, 'maybe'],
    [{ state: 'reject', in_col: 0 }, 'reject'],
    [{ state: 'keep', in_col: 2 }, 'kept'],
    [{ state: null, in_col: 0 }, 'undecided'],
    [{ state: 'keep', in_col: 0 }, 'undecided'],
  ])('draws %j as %s', (p, kind) =>
    expect(pointKind({ id: 1, cozuldu: false, teslim: false, onizleme: false, goruntu: false, konusma: false, yazi: false, ...p })).toBe(
      kind,
    ),
  );
  it.each([
    ['thumbs:3/10', 'onizleme'],
    ['visual', 'goruntu'],
    ['speech:1/2', 'konusma'],
    ['ocr', 'yazi'],
    ['export', null],
    [null, null],
  ])('the phase %s marks %s', (phase, flag) => expect(phaseFlag(phase)).toBe(flag));
});
