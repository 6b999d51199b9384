import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClipRow } from '../app/library';
import { ServicesContext, type PageServices } from '../bridge/services';
import { ViewingPriority, viewingPriorityIds } from './viewingPriority';

const rows: ClipRow[] = Array.from({ length: 15 }, (_, i) => ({ id: 100 + i }));

describe('viewingPriorityIds', () => {
  it.each([
    [0, [100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110]],
    [12, [112, 113, 114]],
    [14, [114]],
    [15, []],
    [-1, []],
  ])('from index %i', (index, ids) => expect(viewingPriorityIds(rows, index)).toEqual(ids));
});

describe('ViewingPriority', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const services = (invoke = vi.fn(() => Promise.resolve(null))) =>
    ({ invoke, dinle: vi.fn(), kopyala: vi.fn() }) as unknown as PageServices & { invoke: typeof invoke };
  const view = (s: PageServices, index: number) => (
    <ServicesContext.Provider value={s}>
      <ViewingPriority rows={rows} index={index} />
    </ServicesContext.Provider>
  );

  it('sends only where the view settles, and empties the list when it closes', () => {
    const s = services();
    const shown = render(view(s, 0));
    act(() => vi.advanceTimersByTime(100));
    shown.rerender(view(s, 13));
    act(() => vi.advanceTimersByTime(299));
    expect(s.invoke).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(s.invoke.mock.calls).toEqual([['sense_oncelik', { fileIds: [113, 114] }]]);
    shown.unmount();
    expect(s.invoke.mock.calls.at(-1)).toEqual(['sense_oncelik', { fileIds: [] }]);
    act(() => vi.advanceTimersByTime(1000));
    expect(s.invoke).toHaveBeenCalledTimes(2);
  });

  it('ignores a refused call', async () => {
    const s = services(vi.fn(() => Promise.reject(new Error('kilit'))));
    render(view(s, 2));
    await act(async () => vi.advanceTimersByTime(300));
    expect(s.invoke).toHaveBeenCalledTimes(1);
  });
});
