import type { ClipRow } from '../app/library';
import { fileStateKey } from '../sources/fileStates';

export const MAX_STRIP_REQUESTS = 3;

type Invoke = (command: string, args: object) => Promise<unknown>;

const lacksStrip = (row: ClipRow) => typeof row.filmstrip_path !== 'string' || row.filmstrip_path === '';
/** What a second failure waits for to change: the clip's path and whether it can be reached. */
const placeOf = (row: ClipRow) => `${String(row.path ?? '')}|${fileStateKey(row) ?? ''}`;

/**
 * Asks for the filmstrips of shown rows that have none: at most three at a
 * time; a clip whose strip failed once is asked once more, after a second
 * failure only when its path or availability has changed.
 */
export class FilmstripRequester {
  private running = new Set<number>();
  private failures = new Map<number, { count: number; place: string }>();
  private waiting: ClipRow[] = [];

  constructor(
    private invoke: Invoke,
    private onBuilt: (id: number, path: string) => void = () => {},
  ) {}

  /** The rows on screen now, in list order; earlier wishes that are no longer shown are dropped. */
  want(rows: readonly ClipRow[]) {
    this.waiting = rows.filter((row) => lacksStrip(row) && !this.running.has(row.id) && this.mayAsk(row));
    this.pump();
  }

  private mayAsk(row: ClipRow): boolean {
    const failed = this.failures.get(row.id);
    if (!failed || failed.count < 2) return true;
    if (failed.place === placeOf(row)) return false;
    // it moved or came back: a fresh start
    this.failures.delete(row.id);
    return true;
  }

  private pump() {
    while (this.running.size < MAX_STRIP_REQUESTS && this.waiting.length > 0) {
      const row = this.waiting.shift()!;
      if (this.running.has(row.id)) continue;
      this.running.add(row.id);
      this.invoke('ensure_filmstrip', { id: row.id })
        .then(
          (path) => {
            this.failures.delete(row.id);
            if (typeof path === 'string' && path !== '') this.onBuilt(row.id, path);
          },
          () => {
            const before = this.failures.get(row.id)?.count ?? 0;
            this.failures.set(row.id, { count: before + 1, place: placeOf(row) });
          },
        )
        .finally(() => {
          this.running.delete(row.id);
          this.pump();
        });
    }
  }
}
