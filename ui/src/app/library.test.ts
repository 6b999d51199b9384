import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServices } from '../bridge/services';
import type { EventMessage, HostTransport } from '../bridge/transport';
import { DEFAULT_NAV } from '../nav/navigation';
import {
  clipName,
  firstScreenCount,
  keepUnchangedRows,
  LibraryLoader,
  reloadSets,
  withFreshRows,
  type ClipRow,
  type LibraryData,
} from './library';

function setup() {
  const handlers = new Map<string, (m: EventMessage) => void>();
  const calls: string[] = [];
  const gates: (() => void)[] = [];
  const filterGates: (() => void)[] = [];
  let hold = false;
  let holdFilters = false;
  let rowLookupFails = false;
  // each listing answers newly read objects, as the window's does
  let listed: ClipRow[] = [{ id: 1 }];
  const transport: HostTransport = {
    listen: async (event, h) => {
      handlers.set(event, h);
      return handlers.size;
    },
    unlisten: async () => {},
    openChannel: () => 0,
    invoke: async (command) => {
      calls.push(command);
      if (command === 'list_videos' && hold) await new Promise<void>((r) => gates.push(r));
      if (command === 'auto_filters' && holdFilters) await new Promise<void>((r) => filterGates.push(r));
      if (command === 'auto_filters') return [{ name: 'res_hd', count: 1 }];
      if (command === 'list_videos') return listed.map((row) => JSON.parse(JSON.stringify(row)));
      if (command === 'row_by_id') {
        if (rowLookupFails) throw new Error('poisoned lock');
        return { id: 1, rating: 3 };
      }
      if (command === 'library_stats') return { count: 1, sirada: 1 };
      return null;
    },
  };
  const onData = vi.fn();
  const loader = new LibraryLoader(
    createServices(() => transport),
    () => ({ nav: { ...DEFAULT_NAV }, dil: 'en', searchActive: false }),
    onData,
    () => {},
    () => {},
  );
  const emit = (event: string, payload: unknown = null) => handlers.get(event)!({ event, id: 1, payload });
  const count = (command: string) => calls.filter((c) => c === command).length;
  return {
    loader,
    emit,
    count,
    onData,
    hold: (on: boolean) => (hold = on),
    release: () => gates.splice(0).forEach((g) => g()),
    holdFilters: (on: boolean) => (holdFilters = on),
    failRowLookup: () => (rowLookupFails = true),
    list: (rows: ClipRow[]) => (listed = rows),
    releaseFilters: () => filterGates.splice(0).forEach((g) => g()),
  };
}

describe('library reloads driven by catalogue events', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('five decision changes within 100 ms give one full reload', async () => {
    const t = setup();
    t.loader.listen();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 5; i++) {
      t.emit('katalog-tablolar-degisti', { tablolar: ['decisions'] });
      await vi.advanceTimersByTimeAsync(15);
    }
    await vi.advanceTimersByTimeAsync(200);
    expect(t.count('list_videos')).toBe(1);
    // decisions touch the counters: statistics are read again, not reused
    expect(t.count('library_stats')).toBe(1);
  });

  it('rows-only changes reuse the statistics of a recent load of the same view', async () => {
    const t = setup();
    t.loader.listen();
    await t.loader.load({ full: true, silent: false });
    t.emit('katalog-tablolar-degisti', { tablolar: ['files'] });
    await vi.advanceTimersByTimeAsync(150);
    expect(t.count('list_videos')).toBe(2);
    expect(t.count('library_stats')).toBe(1);
    // older than 10 s: read again
    await vi.advanceTimersByTimeAsync(10_000);
    t.emit('katalog-tablolar-degisti', { tablolar: ['files'] });
    await vi.advanceTimersByTimeAsync(150);
    expect(t.count('library_stats')).toBe(2);
  });

  it('ignores tables that ask for nothing and payloads without a list', async () => {
    const t = setup();
    t.loader.listen();
    await vi.advanceTimersByTimeAsync(0);
    t.emit('katalog-tablolar-degisti', { tablolar: ['settings'] });
    t.emit('katalog-tablolar-degisti', { tablolar: 'decisions' });
    await vi.advanceTimersByTimeAsync(500);
    expect(t.count('list_videos')).toBe(0);
  });

  it('three activity events during a running reload cost exactly one more run, 2000 ms after it ends', async () => {
    const t = setup();
    t.loader.listen();
    await vi.advanceTimersByTimeAsync(0);
    t.hold(true);
    t.emit('katalog-akti');
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.count('list_videos')).toBe(1);
    t.emit('katalog-akti');
    t.emit('katalog-akti');
    t.emit('yuzler-hazir');
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.count('list_videos')).toBe(1);
    t.hold(false);
    t.release();
    await vi.advanceTimersByTimeAsync(1999);
    expect(t.count('list_videos')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.count('list_videos')).toBe(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.count('list_videos')).toBe(2);
  });

  it('a reload asked for during another drops the stale answer and runs once more', async () => {
    const t = setup();
    t.hold(true);
    const first = t.loader.load({ full: true, silent: false });
    await vi.advanceTimersByTimeAsync(0);
    const second = t.loader.load({ full: false, silent: true });
    const third = t.loader.load({ full: false, silent: true });
    expect(second).toBe(third);
    t.hold(false);
    t.release();
    await first;
    await second;
    expect(t.count('list_videos')).toBe(2);
    expect(t.onData).toHaveBeenCalledTimes(1);
  });
});

describe('the side bar of a load', () => {
  it('is asked while the listing runs and comes with the rows', async () => {
    const t = setup();
    t.hold(true);
    const load = t.loader.load({ full: true, silent: false });
    await vi.waitFor(() => expect(t.count('scope_counts')).toBe(1));
    for (const command of ['list_tags', 'list_collections', 'sessions', 'date_groups']) expect(t.count(command)).toBe(1);
    expect(t.onData).not.toHaveBeenCalled();
    t.release();
    await load;
    expect(t.onData).toHaveBeenCalledTimes(1);
    expect(Object.keys(t.onData.mock.calls[0][0].sidebar)).toEqual([
      'list_tags',
      'list_collections',
      'sessions',
      'date_groups',
      'scope_counts',
    ]);
  });
});

describe('the filter counts of a load', () => {
  it('come with the rows when they are in first', async () => {
    const t = setup();
    await t.loader.load({ full: true, silent: false });
    expect(t.onData).toHaveBeenCalledTimes(1);
    expect(t.onData.mock.calls[0][0]).toMatchObject({ rows: [{ id: 1 }], autoFilters: [{ name: 'res_hd', count: 1 }] });
  });

  it('do not hold the rows back, and follow them on their own', async () => {
    const t = setup();
    t.holdFilters(true);
    await t.loader.load({ full: true, silent: false });
    expect(t.onData).toHaveBeenCalledTimes(1);
    expect(t.onData.mock.calls[0][0]).toMatchObject({ rows: [{ id: 1 }], autoFilters: null });
    expect(t.onData.mock.calls[0][0].sidebar).toHaveProperty('scope_counts');
    t.releaseFilters();
    await vi.waitFor(() => expect(t.onData).toHaveBeenCalledTimes(2));
    expect(t.onData.mock.calls[1][0]).toMatchObject({ rows: [{ id: 1 }], autoFilters: [{ name: 'res_hd', count: 1 }] });
  });

  it('of the previous load stand in until the new ones arrive', async () => {
    const t = setup();
    await t.loader.load({ full: true, silent: false });
    t.holdFilters(true);
    await t.loader.load({ full: true, silent: true });
    expect(t.onData).toHaveBeenCalledTimes(2);
    expect(t.onData.mock.calls[1][0].autoFilters).toEqual([{ name: 'res_hd', count: 1 }]);
    t.releaseFilters();
    await vi.waitFor(() => expect(t.onData).toHaveBeenCalledTimes(3));
  });

  it('of a load overtaken by another are dropped', async () => {
    const t = setup();
    t.holdFilters(true);
    await t.loader.load({ full: true, silent: false });
    t.holdFilters(false);
    await t.loader.load({ full: true, silent: true });
    expect(t.onData).toHaveBeenCalledTimes(2);
    t.releaseFilters();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.onData).toHaveBeenCalledTimes(2);
    expect(t.onData.mock.calls[1][0].autoFilters).toEqual([{ name: 'res_hd', count: 1 }]);
  });
});

describe('the first screen of a load', () => {
  // A window whose listing sends `ahead` on the call's channel (when one is
  // passed) once `sendAhead` is called, and answers the whole once told to.
  function windowSending(ahead: (args: Record<string, unknown>) => unknown) {
    const channels = new Map<number, (m: unknown) => void>();
    const listings: { args: Record<string, unknown>; answer(rows: unknown): void }[] = [];
    const asked: string[] = [];
    const aheadSends: (() => void)[] = [];
    let next = 1;
    const transport: HostTransport = {
      listen: async () => 1,
      unlisten: async () => {},
      openChannel: (h) => {
        channels.set(next, h);
        return next++;
      },
      closeChannel: (id) => channels.delete(id),
      invoke: (command, args) => {
        asked.push(command);
        if (command !== 'list_videos') return Promise.resolve(command === 'library_stats' ? { count: 9, sirada: 0 } : null);
        const a = args as Record<string, unknown>;
        const channel = a.ilkEkran as { __kanal: number } | undefined;
        if (channel) aheadSends.push(() => channels.get(channel.__kanal)?.(ahead(a)));
        return new Promise((answer) => listings.push({ args: a, answer }));
      },
    };
    const delivered: LibraryData[] = [];
    const loader = new LibraryLoader(
      createServices(() => transport),
      () => ({ nav: { ...DEFAULT_NAV }, dil: 'en', searchActive: false }),
      (d) => delivered.push(d),
      () => {},
      () => {},
    );
    const sendAhead = () => aheadSends.splice(0).forEach((send) => send());
    return { loader, delivered, listings, channels, asked, sendAhead };
  }
  const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));

  it('is delivered ahead of the whole, and the whole follows in its place', async () => {
    const w = windowSending((a) => rows(Number(a.ilkEkranSayisi)));
    const done = w.loader.load({ full: true, silent: false, firstScreen: 3 });
    await vi.waitFor(() => expect(w.listings).toHaveLength(1));
    // the counts, the filter counts and the side bar, which hold the catalogue a while, wait for the first rows
    await new Promise((r) => setTimeout(r, 10));
    for (const command of ['date_groups', 'library_stats', 'auto_filters']) expect(w.asked).not.toContain(command);
    w.sendAhead();
    await vi.waitFor(() => expect(w.delivered).toHaveLength(1));
    for (const command of ['date_groups', 'library_stats', 'auto_filters']) await vi.waitFor(() => expect(w.asked).toContain(command));
    expect(w.listings[0].args.ilkEkranSayisi).toBe(3);
    expect(w.delivered[0]).toMatchObject({ rows: rows(3), firstScreenOnly: true });
    w.listings[0].answer(rows(9));
    await done;
    expect(w.delivered.at(-1)).toMatchObject({ rows: rows(9), stats: { count: 9 } });
    expect(w.delivered.at(-1)!.firstScreenOnly).toBeUndefined();
    // the channel is let go once the listing has answered
    expect(w.channels.size).toBe(0);
  });

  it('of a load overtaken by another is dropped, and the newer one draws its own', async () => {
    const w = windowSending(() => rows(2));
    const first = w.loader.load({ full: true, silent: false, firstScreen: 2 });
    // a search typed at once: the first load's rows, ahead or whole, are stale
    const second = w.loader.load({ full: true, silent: false, firstScreen: 2 });
    await vi.waitFor(() => expect(w.listings).toHaveLength(1));
    w.sendAhead();
    await Promise.resolve();
    expect(w.delivered).toHaveLength(0);
    w.listings[0].answer(rows(9));
    await vi.waitFor(() => expect(w.listings).toHaveLength(2));
    w.sendAhead();
    await vi.waitFor(() => expect(w.delivered).toHaveLength(1));
    expect(w.delivered[0].firstScreenOnly).toBe(true);
    w.listings[1].answer(rows(9).reverse());
    await Promise.all([first, second]);
    expect(w.delivered.map((d) => d.rows[0].id)).toEqual([1, 9]);
    // a load without a first screen passes no channel
    const whole = w.loader.load({ full: false, silent: true });
    await vi.waitFor(() => expect(w.listings).toHaveLength(3));
    expect(w.listings[2].args).not.toHaveProperty('ilkEkran');
    w.listings[2].answer(rows(1));
    await whole;
  });

  it('covers the window in the smallest cards, within what the window answers', () => {
    expect(firstScreenCount(1600, 1000, 'izgara')).toBeGreaterThan(firstScreenCount(800, 600, 'izgara'));
    expect(firstScreenCount(0, 0, 'izgara')).toBeGreaterThanOrEqual(1);
    expect(firstScreenCount(100_000, 100_000, 'izgara')).toBe(1000);
  });
});

describe('reload sets', () => {
  it.each([
    [['collections'], ['folders', 'rows']],
    [['file_tags'], ['tags', 'rows']],
    [['decisions'], ['rows', 'counters']],
    [['files', 'unknown'], ['rows']],
    [['settings'], []],
  ])('%j → %j', (tables, sets) => {
    expect([...reloadSets({ tablolar: tables })].sort()).toEqual([...sets].sort());
  });
});

describe('the name a clip is listed under', () => {
  it.each([
    [{ id: 1, file_name: 'C0001.MP4', title: 'Opening shot' }, 'Opening shot'],
    [{ id: 1, file_name: 'C0001.MP4', title: '   ' }, 'C0001.MP4'],
    [{ id: 1, file_name: 'C0001.MP4', title: null }, 'C0001.MP4'],
    [{ id: 1, name: 'A.mov', file_name: 'C0001.MP4' }, 'A.mov'],
    [{ id: 7 }, '#7'],
  ])('%j is listed as %s', (row, name) => {
    expect(clipName(row)).toBe(name);
  });
});

describe('a listing read again', () => {
  const held: ClipRow[] = [
    { id: 1, name: 'A.MOV', rating: 0, tags: ['b-roll'] },
    { id: 2, name: 'B.MOV', rating: 0, tags: null },
    { id: 3, name: 'C.MOV', rating: 0, tags: null },
  ];
  const copy = (row: ClipRow): ClipRow => JSON.parse(JSON.stringify(row));
  it.each([
    ['unchanged', copy(held[0]!), 0],
    ['a tag list that reads the same', { ...copy(held[0]!), tags: ['b-roll'] }, 0],
    ['another rating', { ...copy(held[0]!), rating: 4 }, null],
    ['another tag list', { ...copy(held[0]!), tags: ['b-roll', 'night'] }, null],
    ['a field more', { ...copy(held[0]!), title: 'Street' }, null],
    ['a field less', { id: 1, name: 'A.MOV', rating: 0 }, null],
    ['a field that became null', { ...copy(held[0]!), tags: null }, null],
    ['a clip moved down the list', copy(held[2]!), 2],
    ['a clip not held before', { id: 9, name: 'Z.MOV' }, null],
  ] as const)('%s: the held row stands for it when it is the same', (_case, fresh, heldIndex) => {
    const [row] = keepUnchangedRows(held, [fresh as ClipRow]);
    if (heldIndex === null) expect(row).toBe(fresh);
    else expect(row).toBe(held[heldIndex]);
    expect(row).toEqual(fresh);
  });

  it('keeps the fresh order, count and rows whatever was held', () => {
    const fresh = [copy(held[2]!), { ...copy(held[1]!), rating: 2 }, { id: 4 }];
    const rows = keepUnchangedRows(held, fresh);
    expect(rows).toEqual(fresh);
    expect(rows[0]).toBe(held[2]);
    expect(rows[1]).toBe(fresh[1]);
    expect(keepUnchangedRows(held, [])).toEqual([]);
    expect(keepUnchangedRows(undefined, fresh)).toBe(fresh);
  });

  it('delivers the rows of a reload that changed nothing as the objects already shown, and a changed one anew', async () => {
    const t = setup();
    t.list([
      { id: 1, rating: 0 },
      { id: 2, rating: 0 },
    ]);
    await t.loader.load({ full: true, silent: false });
    const first = t.onData.mock.calls.at(-1)![0].rows as ClipRow[];
    t.list([
      { id: 1, rating: 0 },
      { id: 2, rating: 5 },
    ]);
    await t.loader.load({ full: false, silent: true });
    const second = t.onData.mock.calls.at(-1)![0].rows as ClipRow[];
    expect(second).toEqual([
      { id: 1, rating: 0 },
      { id: 2, rating: 5 },
    ]);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
  });
});

describe('one clip read again', () => {
  it('keeps the place and the volume marks of its row, and drops a clip that is gone', () => {
    const rows = [{ id: 1, rating: 1, offline: true, offline_birim: 'RAID' }, { id: 2 }, { id: 3 }];
    const fresh = new Map([
      [1, { id: 1, rating: 4, offline: false }],
      [3, null],
    ]);
    expect(withFreshRows(rows, fresh)).toEqual([{ id: 1, rating: 4, offline: true, offline_birim: 'RAID' }, { id: 2 }]);
  });

  it('puts the row in place by its id, and lists the scope again when the lookup fails', async () => {
    const t = setup();
    await t.loader.load({ full: true, silent: false });
    await t.loader.refreshClips([1]);
    expect(t.onData.mock.calls.at(-1)![0].rows).toEqual([{ id: 1, rating: 3 }]);
    expect(t.count('list_videos')).toBe(1);
    t.failRowLookup();
    await t.loader.refreshClips([1]);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.count('list_videos')).toBe(2);
  });

  it('gives way to a listing asked for meanwhile', async () => {
    const t = setup();
    await t.loader.load({ full: true, silent: false });
    const delivered = t.onData.mock.calls.length;
    t.hold(true);
    const listing = t.loader.load({ full: false, silent: true });
    await t.loader.refreshClips([1]);
    expect(t.onData.mock.calls.length).toBe(delivered);
    t.release();
    await listing;
  });
});
