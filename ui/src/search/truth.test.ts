import { describe, expect, it } from 'vitest';
import { TruthMarks, recordedRequest } from './truth';

interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

function harness() {
  const calls: Call[] = [];
  const seen: number[][] = [];
  let failures = 0;
  const invoke = <T>(command: string, args: object) =>
    new Promise<T>((resolve, reject) =>
      calls.push({ command, args: args as Record<string, unknown>, resolve: resolve as (v: unknown) => void, reject }),
    );
  const marks = new TruthMarks(
    invoke,
    (set) => seen.push([...set].sort()),
    () => (failures += 1),
  );
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { calls, seen, marks, flush, failures: () => failures };
}

describe('truth marks', () => {
  it('loads the marks of a new query and drops a late answer for an older one', async () => {
    const h = harness();
    h.marks.setQuery('deniz');
    h.marks.setQuery('orman');
    expect(h.calls.map((c) => c.args.query)).toEqual(['deniz', 'orman']);
    h.calls[1].resolve([5]);
    h.calls[0].resolve([9]);
    await h.flush();
    expect(h.marks.has(5)).toBe(true);
    expect(h.marks.has(9)).toBe(false);
    h.marks.setQuery('  ');
    expect(h.calls).toHaveLength(2);
    expect(h.marks.has(5)).toBe(false);
  });

  it('shows a toggle at once, sends marks one after another and takes the last answer', async () => {
    const h = harness();
    h.marks.setQuery('q');
    h.calls[0].resolve([]);
    await h.flush();
    h.marks.toggle(3, null);
    h.marks.toggle(4, null);
    h.marks.toggle(3, null);
    expect(h.marks.has(3)).toBe(false);
    expect(h.marks.has(4)).toBe(true);
    await h.flush();
    expect(h.calls.filter((c) => c.command === 'mark_search_truth')).toHaveLength(1);
    expect(h.calls[1].args).toEqual({ query: 'q', clipId: 3, dogru: true, istek: null });
    h.calls[1].resolve([3]);
    await h.flush();
    expect(h.calls[2].args).toMatchObject({ clipId: 4, dogru: true });
    expect(h.marks.has(3)).toBe(false); // an intermediate answer does not undo a later toggle
    h.calls[2].resolve([3, 4]);
    await h.flush();
    expect(h.calls[3].args).toMatchObject({ clipId: 3, dogru: false });
    h.calls[3].resolve([4, 8]);
    await h.flush();
    expect(h.marks.has(8)).toBe(true);
  });

  it('tells of a failed mark and reloads once nothing is outstanding', async () => {
    const h = harness();
    h.marks.setQuery('q');
    h.calls[0].resolve([1]);
    await h.flush();
    h.marks.toggle(2, null);
    await h.flush();
    h.calls[1].reject(new Error('yok'));
    await h.flush();
    expect(h.failures()).toBe(1);
    expect(h.calls[2]).toMatchObject({ command: 'search_truth', args: { query: 'q' } });
    h.calls[2].resolve([1]);
    await h.flush();
    expect(h.marks.has(2)).toBe(false);
  });

  it('records the search on screen only when it was run for the marked query', () => {
    const answered = { terimler: ['deniz', 'kum'], suzgecler: ['short'], kapsam: { filter: 'all' }, dil: 'tr' };
    const chips = [{ terim: 'gece', suzgecler: [] }];
    expect(recordedRequest('deniz kum', answered as never, chips)).toEqual({
      ...answered,
      haricler: chips,
      gorunum: { tahmin_tavani: 24, politika: 'kesin-yoksa-sakla-v1' },
    });
    expect(recordedRequest('deniz', answered as never, chips)).toBeNull();
    expect(recordedRequest('deniz', null, chips)).toBeNull();
  });
});
