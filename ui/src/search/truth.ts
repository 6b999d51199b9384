import type { SearchRequest } from './session';
import type { SplitChip } from './rules';

type Invoke = <T>(command: string, args: object) => Promise<T>;

/** The recorded request sent with a mark, as the scorecard replays it. */
export interface RecordedRequest extends SearchRequest {
  haricler: SplitChip[];
  gorunum: { tahmin_tavani: number; politika: string };
}

export const DISPLAY_POLICY = { tahmin_tavani: 24, politika: 'kesin-yoksa-sakla-v1' };

/** The search on screen as a record, but only when it was run for the query being marked. */
export function recordedRequest(query: string, answered: SearchRequest | null, chips: SplitChip[]): RecordedRequest | null {
  if (!answered || answered.terimler.join(' ').trim() !== query.trim()) return null;
  return { ...answered, haricler: chips, gorunum: DISPLAY_POLICY };
}

/**
 * The clips marked as right answers for the query in the search box. A
 * toggle shows at once; marks are sent one after another, and the last
 * answer becomes the set while the query is unchanged. A late answer for an
 * older query is dropped.
 */
export class TruthMarks {
  private query = '';
  private marked = new Set<number>();
  private queue: Promise<void> = Promise.resolve();
  private outstanding = 0;
  private failed = false;
  private generation = 0;

  constructor(
    private readonly invoke: Invoke,
    private readonly onChange: (marked: ReadonlySet<number>) => void,
    private readonly onFailure: () => void,
  ) {}

  setQuery(query: string) {
    if (query === this.query) return;
    this.query = query;
    this.generation += 1;
    this.set(new Set());
    if (query.trim()) this.reload();
  }

  has(id: number): boolean {
    return this.marked.has(id);
  }

  toggle(id: number, istek: RecordedRequest | null) {
    const query = this.query;
    if (!query.trim()) return;
    const dogru = !this.marked.has(id);
    const next = new Set(this.marked);
    if (dogru) next.add(id);
    else next.delete(id);
    this.set(next);
    const generation = this.generation;
    this.outstanding += 1;
    this.queue = this.queue.then(() =>
      this.invoke<number[]>('mark_search_truth', { query, clipId: id, dogru, istek }).then(
        (answer) => this.settle(generation, answer),
        () => {
          this.failed = true;
          this.onFailure();
          this.settle(generation, null);
        },
      ),
    );
  }

  private settle(generation: number, answer: number[] | null) {
    this.outstanding -= 1;
    if (this.outstanding > 0 || generation !== this.generation) return;
    if (this.failed) {
      this.failed = false;
      this.reload();
    } else if (Array.isArray(answer)) this.set(new Set(answer));
  }

  private reload() {
    const generation = this.generation;
    this.invoke<number[]>('search_truth', { query: this.query }).then(
      (answer) => {
        if (generation === this.generation && this.outstanding === 0 && Array.isArray(answer)) this.set(new Set(answer));
      },
      () => {},
    );
  }

  private set(next: Set<number>) {
    this.marked = next;
    this.onChange(next);
  }
}
