import { beforeEach, describe, expect, it } from 'vitest';
import type { PageServices } from '../bridge/services';
import { noticeFacts, resetFacts } from '../notices/store';
import { FileStateTracker, MISSING_RECOUNT_MS, fileStateKey, stateWindow } from './fileStates';

beforeEach(resetFacts);

describe('the rows asked about', () => {
  it.each([
    [1000, 0, [0, 400]],
    [1000, 150, [0, 400]],
    [1000, 500, [300, 700]],
    [1000, 999, [600, 1000]],
    [1000, 850, [600, 1000]],
    [400, 399, [0, 400]],
    [12, 5, [0, 12]],
    [0, 0, [0, 0]],
  ])('%i rows with the cursor at %i: %j', (count, cursor, window) => expect(stateWindow(count, cursor)).toEqual(window));
});

type Call = { command: string; args?: { ids?: number[] }; resolve(v: unknown): void };
function services(calls: Call[]): PageServices {
  return {
    invoke: (command: string, args?: { ids?: number[] }) => new Promise((resolve) => calls.push({ command, args, resolve })),
    dinle: () => () => {},
  } as unknown as PageServices;
}
const rowsOf = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the file-state tracker', () => {
  it('leaves out the ids still asked about and merges the answers into the rows', async () => {
    const calls: Call[] = [];
    let changes = 0;
    const tracker = new FileStateTracker(services(calls), () => changes++);
    const rows = rowsOf(5);
    tracker.ask(rows.slice(0, 3), 0);
    tracker.ask(rows, 0);
    expect(calls.map((c) => c.args?.ids)).toEqual([
      [1, 2, 3],
      [4, 5],
    ]);
    calls[0].resolve([
      { id: 1, kayip: true, cevrimdisi: false, erisilemiyor: false },
      { id: 2, kayip: false, cevrimdisi: true, erisilemiyor: false },
      { id: 3, kayip: false, cevrimdisi: false, erisilemiyor: true },
    ]);
    await flush();
    expect(changes).toBe(1);
    expect(tracker.merge(rows).map(fileStateKey)).toEqual([
      'file_state.kayip',
      'file_state.offline',
      'file_state.erisilemiyor',
      null,
      null,
    ]);
    // answered ids may be asked again; 4 and 5 are still out
    tracker.ask(rows, 0);
    expect(calls[2].args?.ids).toEqual([1, 2, 3]);
  });

  it('counts the missing files once, 800 ms after events changed a missing flag', async () => {
    const calls: Call[] = [];
    const timers: { fn(): void; ms: number; cancelled: boolean }[] = [];
    const tracker = new FileStateTracker(
      services(calls),
      () => {},
      (fn, ms) => {
        const t = { fn, ms, cancelled: false };
        timers.push(t);
        return t;
      },
      (t) => ((t as { cancelled: boolean }).cancelled = true),
    );
    const rows = [
      { id: 1, kayip: false },
      { id: 2, kayip: true },
    ];
    const rowOf = (id: number) => rows.find((r) => r.id === id);
    // no flag changed: nothing is counted
    tracker.takeEvent([{ id: 2, kayip: true, cevrimdisi: false, erisilemiyor: false }], rowOf);
    expect(timers).toHaveLength(0);
    tracker.takeEvent([{ id: 1, kayip: true, cevrimdisi: false, erisilemiyor: false }], rowOf);
    tracker.takeEvent([{ id: 2, kayip: false, cevrimdisi: false, erisilemiyor: true }], rowOf);
    expect(timers.map((t) => [t.ms, t.cancelled])).toEqual([
      [MISSING_RECOUNT_MS, true],
      [MISSING_RECOUNT_MS, false],
    ]);
    expect(tracker.merge(rows).map(fileStateKey)).toEqual(['file_state.kayip', 'file_state.erisilemiyor']);
    timers[1].fn();
    expect(calls.map((c) => c.command)).toEqual(['missing_count']);
    calls[0].resolve(1);
    await flush();
    expect(noticeFacts()).toMatchObject({ volumesKnown: true, missingCount: 1 });
  });
});
