import { cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawnCards, useGridWindow, type GridGeometry } from './gridWindow';

const UNMEASURED: GridGeometry = { rowHeight: 0, padTop: 0, scrollTop: 0, viewHeight: 0 };
const LAID_OUT: GridGeometry = { rowHeight: 0, padTop: 0, scrollTop: 0, viewHeight: 800 };
const MEASURED: GridGeometry = { rowHeight: 100, padTop: 10, scrollTop: 0, viewHeight: 800 };

describe('the cards a grid draws', () => {
  it.each([
    ['a small library, whole, measured or not', 300, 5, UNMEASURED, -1, { from: 0, to: 300, above: 0, below: 0 }],
    ['no card measured yet: the first row', 20000, 5, UNMEASURED, -1, { from: 0, to: 5, above: 0, below: 0 }],
    ['laid out, no card measured yet: the first row', 20000, 5, LAID_OUT, 0, { from: 0, to: 5, above: 0, below: 0 }],
    ["no card measured, the cursor further down: the cursor's row", 20000, 5, LAID_OUT, 12, { from: 10, to: 15, above: 0, below: 0 }],
    [
      'no card measured, a cursor beyond the rows: the last row',
      20003,
      5,
      UNMEASURED,
      30000,
      { from: 20000, to: 20003, above: 0, below: 0 },
    ],
    ['measured, at the top: the view and the spare rows below', 20000, 5, MEASURED, -1, { from: 0, to: 60, above: 0, below: 3988 * 100 }],
    [
      'measured, scrolled down: spare rows on both sides',
      20000,
      5,
      { ...MEASURED, scrollTop: 10 + 1000 * 100 },
      -1,
      { from: 996 * 5, to: 1012 * 5, above: 996 * 100, below: (4000 - 1012) * 100 },
    ],
  ])('%s', (_name, count, columns, geometry, cursor, expected) => {
    expect(drawnCards(count, columns, geometry, cursor)).toEqual(expected);
  });
});

describe('the grid window', () => {
  const COLUMNS = 5;
  let drawnPerRender: number[] = [];

  function Grid({ count, cursor = -1 }: { count: number; cursor?: number }) {
    const ref = useRef<HTMLDivElement>(null);
    const { drawn } = useGridWindow(ref, count, COLUMNS, cursor);
    drawnPerRender.push(drawn.to - drawn.from);
    const ids = Array.from({ length: drawn.to - drawn.from }, (_, i) => drawn.from + i);
    return (
      <div ref={ref} className="izgara">
        {ids.map((id) => (
          <button key={id} type="button" className="kart" data-id={id} />
        ))}
      </div>
    );
  }

  // jsdom lays nothing out: the grid shows 800 px, a card is 100 px high.
  beforeEach(() => {
    drawnPerRender = [];
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('izgara') ? 800 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return new DOMRect(0, 0, 200, this.classList.contains('kart') ? 100 : 0);
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const drawnIds = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>('.kart')].map((c) => Number(c.dataset.id));

  it('rows arriving in an empty grid draw one row to measure, then the rows in view', () => {
    const { container, rerender } = render(<Grid count={0} />);
    rerender(<Grid count={20000} />);
    // 8 rows in view and 4 spare ones below
    expect(drawnIds(container)).toEqual(Array.from({ length: 60 }, (_, i) => i));
    expect(Math.max(...drawnPerRender)).toBe(60);
    expect(drawnPerRender).toContain(COLUMNS);
  });

  it("a grid opened on a cursor far down measures on the cursor's row, then draws the view", () => {
    const { container } = render(<Grid count={20000} cursor={12345} />);
    expect(drawnPerRender[0]).toBe(COLUMNS);
    expect(drawnIds(container)).toHaveLength(60);
    expect(Math.max(...drawnPerRender)).toBe(60);
  });
});
