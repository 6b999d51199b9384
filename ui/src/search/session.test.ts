import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchAnswer } from './rules';
import { SearchSession, type SearchRequest } from './session';

const scope = { filter: 'all' as const, collection: 0, tag: '', filters: [] };
const req = (text: string): SearchRequest => ({ terimler: [text], suzgecler: [], kapsam: scope, dil: 'en' });

function setup() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const invoke = <T>(command: string, args: object): Promise<T> => {
    calls.push({ command, args: args as Record<string, unknown> });
    if (command !== 'search') return Promise.resolve(true as T);
    return new Promise<T>((resolve, reject) =>
      pending.set((args as { istek: number }).istek, { resolve: resolve as (v: unknown) => void, reject }),
    );
  };
  const answers: (SearchAnswer | null)[] = [];
  const errors: unknown[] = [];
  const session = new SearchSession(
    invoke,
    (a) => answers.push(a),
    (e) => errors.push(e),
  );
  const searches = () => calls.filter((c) => c.command === 'search').map((c) => c.args);
  const drops = () => calls.filter((c) => c.command === 'search_birak').map((c) => c.args);
  return { session, pending, answers, errors, searches, drops };
}

const answer = (id: number) => ({ results: [], ids: [id] }) as unknown as SearchAnswer;

describe('the search session', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one search for quick typing, 200 ms after the last letter', async () => {
    const t = setup();
    for (const text of ['d', 'de', 'deniz']) {
      t.session.change(req(text));
      await vi.advanceTimersByTimeAsync(80);
    }
    expect(t.searches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(120);
    expect(t.searches()).toEqual([{ ...req('deniz'), istek: 1 }]);
  });

  it('drops the running search when the query changes and ignores its late answer', async () => {
    const t = setup();
    t.session.change(req('deniz'));
    await vi.advanceTimersByTimeAsync(200);
    t.session.change(req('deniz kum'));
    expect(t.drops()).toEqual([{ istek: 1 }]);
    await vi.advanceTimersByTimeAsync(200);
    expect(t.searches().map((s) => s.istek)).toEqual([1, 2]);
    t.pending.get(2)!.resolve(answer(2));
    await vi.advanceTimersByTimeAsync(0);
    t.pending.get(1)!.resolve(answer(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.answers).toEqual([answer(2)]);
  });

  it('keeps quiet about a superseded search and passes on every other failure', async () => {
    const t = setup();
    t.session.change(req('a'));
    await vi.advanceTimersByTimeAsync(200);
    t.pending.get(1)!.reject('search.superseded');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.errors).toEqual([]);
    t.session.change(req('b'));
    await vi.advanceTimersByTimeAsync(200);
    t.pending.get(2)!.reject('poisoned lock: another task failed inside');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.errors).toEqual(['poisoned lock: another task failed inside']);
  });

  it('does not search again for the same query, and clears at once for an empty one', async () => {
    const t = setup();
    t.session.change(req('a'));
    await vi.advanceTimersByTimeAsync(200);
    t.pending.get(1)!.resolve(answer(1));
    await vi.advanceTimersByTimeAsync(0);
    t.session.change(req('a'));
    await vi.advanceTimersByTimeAsync(200);
    expect(t.searches().length).toBe(1);
    t.session.change(req('a'), { force: true });
    await vi.advanceTimersByTimeAsync(200);
    expect(t.searches().length).toBe(2);
    t.session.change(null);
    expect(t.drops()).toEqual([{ istek: 2 }]);
    expect(t.answers.at(-1)).toBeNull();
  });
});
