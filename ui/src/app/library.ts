import type { PageServices } from '../bridge/services';
import { throttledTrigger } from '../bridge/flow';
import { listArguments, type NavState } from '../nav/navigation';
import { listSort, onListSortChange } from '../nav/listSort';
import { columnCount, type GridMode } from '../nav/columns';

export interface ClipRow {
  id: number;
  name?: string;
  state?: string | null;
  [field: string]: unknown;
}

/** The name a clip is listed under: its title when it has one, else its file name. */
export function clipName(row: ClipRow): string {
  const title = typeof row.title === 'string' ? row.title.trim() : '';
  if (title) return title;
  for (const name of [row.name, row.file_name]) if (typeof name === 'string' && name !== '') return name;
  return `#${row.id}`;
}

export interface LibraryStats {
  count: number;
  sirada: number;
  [field: string]: number;
}

export interface LibraryData {
  rows: ClipRow[];
  stats: LibraryStats | null;
  autoFilters: unknown;
  sidebar: Record<string, unknown>;
  /** Only the first screen's rows: the rest of the listing is still arriving. */
  firstScreenOnly?: boolean;
}

export interface LoadOptions {
  full: boolean;
  silent: boolean;
  /**
   * How many rows the first screen shows: given, those rows arrive and are
   * delivered ahead of the rest of the listing. Only for a load whose rows
   * replace what is shown from the top (start-up, a new place); a reload
   * under a scrolled grid takes the listing whole.
   */
  firstScreen?: number;
}

/** A screen holds a few hundred cards at most; the window answers no more than this ahead. */
const MOST_FIRST_SCREEN = 1000;
/** No card is shorter than this, so the count covers the window's height in any card size. */
const SHORTEST_CARD_PX = 60;

/** The rows a window of this size shows at most on its first screen, in the smallest cards. */
export function firstScreenCount(width: number, height: number, mode: GridMode): number {
  const perRow = columnCount(Math.max(width, 1), 'small', mode);
  const rows = Math.ceil(Math.max(height, 1) / SHORTEST_CARD_PX) + 1;
  return Math.max(1, Math.min(MOST_FIRST_SCREEN, perRow * rows));
}

export interface LibraryView {
  nav: NavState;
  dil: string;
  searchActive: boolean;
}

/** A page event: the catalogue's contents changed under the clips (a reset of decisions, names or folders); reload keeping them. */
export const LIBRARY_RELOAD_EVENT = 'corvak:kutuphane-yenile';

/** A page event: the page changed these few clips (their rating, title or note); read just their rows again. */
export const CLIP_REFRESH_EVENT = 'corvak:klip-tazele';
const REFRESH_AT_MOST = 50;
let refreshListeners = 0;

/**
 * Asks the library view to read these clips again, one row each, so a change
 * the page made to them shows at once without listing the whole scope again
 * (the catalogue's table event that follows reconciles the counts and the
 * order). False when no library view listens or the clips are too many: the
 * caller reloads the list instead.
 */
export function refreshClips(ids: readonly number[]): boolean {
  if (refreshListeners === 0 || ids.length === 0 || ids.length > REFRESH_AT_MOST) return false;
  window.dispatchEvent(new CustomEvent(CLIP_REFRESH_EVENT, { detail: [...ids] }));
  return true;
}

/** What the listing marks on its rows from the volumes, which the single-row lookup leaves unmarked. */
const AVAILABILITY = ['offline', 'offline_birim', 'kayip', 'erisilemiyor'] as const;

/** The rows with these clips read again: a clip that is gone leaves the list, the others keep their place and their availability marks. */
export function withFreshRows(rows: readonly ClipRow[], fresh: ReadonlyMap<number, ClipRow | null>): ClipRow[] {
  return rows.flatMap((row) => {
    if (!fresh.has(row.id)) return [row];
    const again = fresh.get(row.id);
    if (!again) return [];
    const marks = Object.fromEntries(AVAILABILITY.filter((k) => k in row).map((k) => [k, row[k]]));
    return [{ ...again, ...marks }];
  });
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

// Walked with for…in, which makes no list of keys per row: a hundred
// thousand rows compared would otherwise leave as much garbage as they hold.
function sameRow(held: ClipRow, fresh: ClipRow): boolean {
  if (held === fresh) return true;
  let fields = 0;
  for (const key in fresh) {
    if (!(key in held) || !sameValue(held[key], fresh[key])) return false;
    fields++;
  }
  for (const _key in held) if (--fields < 0) return false;
  return fields === 0;
}

/**
 * A fresh listing with each row that did not change replaced by the object
 * already held. The background passes make the catalogue list itself again
 * every few seconds with next to nothing changed: the newly read copies are
 * then dropped at once instead of replacing a hundred thousand rows the page
 * keeps, and the cards of unchanged rows keep their objects.
 */
export function keepUnchangedRows(held: readonly ClipRow[] | undefined, fresh: ClipRow[]): ClipRow[] {
  if (!held || held.length === 0 || fresh.length === 0) return fresh;
  let byId: Map<number, ClipRow> | null = null;
  const heldRow = (i: number, id: number) => {
    if (held[i]?.id === id) return held[i];
    byId ??= new Map(held.map((row) => [row.id, row]));
    return byId.get(id);
  };
  let kept = 0;
  const rows = fresh.map((row, i) => {
    const before = heldRow(i, row.id);
    if (!before || !sameRow(before, row)) return row;
    kept++;
    return before;
  });
  return kept === 0 ? fresh : rows;
}

const SIDEBAR_COMMANDS = ['list_tags', 'list_collections', 'sessions', 'date_groups', 'scope_counts'] as const;
const KEEP_FOR_MS = 10_000;

type ReloadSet = 'folders' | 'rows' | 'tags' | 'counters';
const TABLE_SETS: Record<string, ReloadSet[]> = {
  collections: ['folders', 'rows'],
  collection_items: ['folders', 'rows'],
  tags: ['tags', 'rows'],
  file_tags: ['tags', 'rows'],
  decisions: ['rows', 'counters'],
  files: ['rows'],
};

/** The reload sets a catalogue table change asks for. */
export function reloadSets(payload: unknown): Set<ReloadSet> {
  const tables = payload && typeof payload === 'object' ? (payload as { tablolar?: unknown }).tablolar : undefined;
  const sets = new Set<ReloadSet>();
  if (!Array.isArray(tables)) return sets;
  for (const table of tables) for (const set of TABLE_SETS[String(table)] ?? []) sets.add(set);
  return sets;
}

/**
 * Loads the library view and keeps it current. A reload asked for while one
 * runs makes the running one's answer stale and queues exactly one follow-up.
 */
export class LibraryLoader {
  private generation = 0;
  private running: Promise<void> | null = null;
  private followUp: { options: LoadOptions; promise: Promise<void>; resolve(): void } | null = null;
  private kept: { viewKey: string; at: number; stats: LibraryStats | null; autoFilters: unknown } | null = null;
  private lastAutoFilters: unknown = null;
  private delivered: LibraryData | null = null;

  constructor(
    private readonly services: PageServices,
    private readonly view: () => LibraryView,
    private readonly onDataArrived: (data: LibraryData) => void,
    private readonly onLoading: (loading: boolean) => void,
    private readonly onError: (error: unknown) => void,
    private readonly now: () => number = () => Date.now(),
  ) {}

  load(options: LoadOptions): Promise<void> {
    if (!this.running) return this.start(options);
    this.generation++;
    if (this.followUp) {
      this.followUp.options = {
        full: this.followUp.options.full || options.full,
        silent: this.followUp.options.silent && options.silent,
        firstScreen: this.followUp.options.firstScreen ?? options.firstScreen,
      };
      return this.followUp.promise;
    }
    let resolve!: () => void;
    const promise = new Promise<void>((r) => (resolve = r));
    this.followUp = { options, promise, resolve };
    return promise;
  }

  private onData(data: LibraryData) {
    this.delivered = data;
    this.onDataArrived(data);
  }

  /**
   * Reads these clips again with `row_by_id` and puts them in place in the
   * rows last delivered. A listing asked for meanwhile wins; a lookup that
   * fails lists the scope again.
   */
  async refreshClips(ids: readonly number[]): Promise<void> {
    const generation = this.generation;
    const answers = await Promise.all(
      ids.map((id) =>
        this.services.invoke<ClipRow | null>('row_by_id', { id }).then(
          (row) => ({ row }),
          () => null,
        ),
      ),
    );
    if (generation !== this.generation || this.running || !this.delivered) return;
    if (answers.some((a) => a === null)) {
      void this.load({ full: false, silent: true });
      return;
    }
    const fresh = new Map(ids.map((id, i) => [id, answers[i]!.row && typeof answers[i]!.row === 'object' ? answers[i]!.row : null]));
    this.onData({ ...this.delivered, rows: withFreshRows(this.delivered.rows, fresh) });
  }

  /** A search drops the kept automatic filters. */
  forgetKept() {
    this.kept = null;
  }

  private start(options: LoadOptions): Promise<void> {
    // A stale run settles only once the follow-up that replaced it has delivered.
    const run = this.fetch(options, ++this.generation).then(() => {
      this.running = null;
      const next = this.followUp;
      this.followUp = null;
      if (!next) return;
      const replacement = this.start(next.options);
      replacement.then(next.resolve);
      return replacement;
    });
    this.running = run;
    return run;
  }

  private async fetch(options: LoadOptions, generation: number) {
    const view = this.view();
    const sort = listSort();
    const args = listArguments(view.nav, sort.column, sort.dir);
    const viewKey = JSON.stringify([args.filter, args.tag, args.collection, args.scope, args.anchor, args.filters, view.dil]);
    if (view.searchActive) this.kept = null;
    const reuse = !options.full && this.kept && this.kept.viewKey === viewKey && this.now() - this.kept.at < KEEP_FOR_MS ? this.kept : null;
    if (!options.silent) this.onLoading(true);
    try {
      const { sort: _sort, dir: _dir, query: _query, ...context } = args;
      // Everything is asked at once: the side bar is read while the listing
      // runs, and the rows do not wait for the filter counts, which take
      // longest in a large library and arrive on their own.
      // With a first screen, the counts, the filter counts and the side bar
      // wait for it: in a large library they hold the catalogue for a second
      // or more, and the window's own commands, which wait for it on the
      // window's main thread, would hold the first rows back as long.
      let firstIn!: () => void;
      const firstScreenIn = new Promise<void>((resolve) => (firstIn = resolve));
      const listed = this.listRows(args, options, generation, firstIn);
      const afterFirst = <T>(ask: () => Promise<T>) => (options.firstScreen ? firstScreenIn.then(ask) : ask());
      const counted = reuse
        ? Promise.resolve(reuse.stats)
        : afterFirst(() => this.services.invoke<LibraryStats>('library_stats', {}).catch(() => null));
      const filtersAsked = reuse
        ? Promise.resolve(reuse.autoFilters)
        : afterFirst(() => this.services.invoke('auto_filters', { ...context, dil: view.dil }).catch(() => null));
      const sidebarAsked = afterFirst(() => Promise.all(SIDEBAR_COMMANDS.map((c) => this.services.invoke(c, {}).catch(() => null))));
      let filters: { value: unknown } | null = null;
      const filtersIn = filtersAsked.then((value) => (filters = { value }));
      const [rows, stats, sidebarValues] = await Promise.all([listed, counted, sidebarAsked]);
      if (generation !== this.generation) return;
      const sidebar = Object.fromEntries(SIDEBAR_COMMANDS.map((c, i) => [c, sidebarValues[i]]));
      // Until this view's counts arrive, the last ones delivered stand in.
      const data: LibraryData = {
        rows: Array.isArray(rows) ? keepUnchangedRows(this.delivered?.rows, rows) : [],
        stats,
        autoFilters: this.lastAutoFilters,
        sidebar,
      };
      const keep = (autoFilters: unknown) => {
        this.lastAutoFilters = autoFilters;
        if (!reuse) this.kept = { viewKey, at: this.now(), stats, autoFilters };
      };
      const arrived = filters as { value: unknown } | null;
      if (arrived) {
        keep(arrived.value);
        this.onData({ ...data, autoFilters: arrived.value });
        return;
      }
      this.onData(data);
      void filtersIn.then(({ value }) => {
        if (generation !== this.generation) return;
        keep(value);
        this.onData({ ...data, autoFilters: value });
      });
    } catch (error) {
      if (generation === this.generation) this.onError(error);
    } finally {
      if (!options.silent) this.onLoading(false);
    }
  }

  /**
   * The listing. With a first screen asked for, its rows come on a channel
   * ahead of the answer and are delivered at once, with the counts and side
   * bar last delivered standing in; a newer load, or the whole listing
   * arriving first, leaves them unused. `firstIn` is called once the first
   * screen is delivered or the listing has settled.
   */
  private async listRows(args: object, options: LoadOptions, generation: number, firstIn: () => void): Promise<ClipRow[]> {
    const count = options.firstScreen ?? 0;
    let whole = false;
    const channel =
      count > 0
        ? (this.services.openChannel?.((rows) => {
            if (whole || generation !== this.generation || !Array.isArray(rows)) return;
            const before = this.delivered;
            const sidebar = before?.sidebar ?? Object.fromEntries(SIDEBAR_COMMANDS.map((c) => [c, null]));
            this.onData({
              rows: rows as ClipRow[],
              stats: before?.stats ?? null,
              autoFilters: this.lastAutoFilters,
              sidebar,
              firstScreenOnly: true,
            });
            firstIn();
          }) ?? null)
        : null;
    try {
      const asked = channel ? { ...args, ilkEkran: channel.arg, ilkEkranSayisi: Math.min(count, MOST_FIRST_SCREEN) } : args;
      return await this.services.invoke<ClipRow[]>('list_videos', asked);
    } finally {
      whole = true;
      channel?.close();
      firstIn();
    }
  }

  private listenForClipRefresh(): () => void {
    const on = (event: Event) => {
      const ids = (event as CustomEvent<unknown>).detail;
      if (Array.isArray(ids)) void this.refreshClips(ids.filter((id): id is number => typeof id === 'number'));
    };
    window.addEventListener(CLIP_REFRESH_EVENT, on);
    refreshListeners++;
    return () => {
      window.removeEventListener(CLIP_REFRESH_EVENT, on);
      refreshListeners--;
    };
  }

  /** Wires the catalogue events to silent reloads; returns the function that stops it. */
  listen(): () => void {
    let onlyRows = true;
    const tables = throttledTrigger(() => {
      const full = !onlyRows;
      onlyRows = true;
      return this.load({ full, silent: true });
    }, 100);
    let facesArrived = false;
    const activity = throttledTrigger(() => {
      const full = facesArrived;
      facesArrived = false;
      return this.load({ full, silent: true });
    }, 2000);
    const stops = [
      this.services.dinle('katalog-tablolar-degisti', (payload) => {
        const sets = reloadSets(payload);
        if (sets.size === 0) return;
        if (sets.has('folders') || sets.has('tags') || sets.has('counters')) onlyRows = false;
        tables.tetikle();
      }),
      this.services.dinle('katalog-akti', () => activity.tetikle()),
      // a new order lists the same clips again, counts and filters unchanged
      onListSortChange(() => void this.load({ full: false, silent: false })),
      this.listenForClipRefresh(),
      this.services.dinle('yuzler-hazir', () => {
        facesArrived = true;
        activity.tetikle();
      }),
    ];
    return () => {
      tables.iptal();
      activity.iptal();
      for (const stop of stops) stop();
    };
  }
}
