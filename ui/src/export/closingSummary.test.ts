import { describe, expect, it } from 'vitest';
import { closingView } from './closingSummary';

const group = (count: number, thumbs: unknown[] = []) => ({ count, thumbs });
const answer = (extra: Record<string, unknown> = {}) => ({
  foldered: group(4),
  rejected: group(2),
  maybe: group(1),
  listede_sirada: 0,
  listede_maybe: 0,
  ulasilamayan: { foldered: 0, rejected: 0, maybe: 0, sirada: 0, listede_sirada: 0, listede_maybe: 0, birimler: [] },
  ...extra,
});
const sheet = (over: Record<string, unknown> = {}) => ({
  thumb_path: null,
  atlas_path: '/a.jpg',
  atlas_hucre_w: 160,
  atlas_hucre_h: 90,
  atlas_sutun: 5,
  atlas_hucre_sayisi: 12,
  ...over,
});

describe('the closing view', () => {
  it.each([
    ['null', null],
    ['a text', 'oops'],
    ['a group without a count', answer({ maybe: { thumbs: [] } })],
  ])('shows no summary for %s', (_name, raw) => {
    expect(closingView(raw)).toBeNull();
  });

  it('takes away the unreachable clips without going below zero and joins the disks', () => {
    const view = closingView(answer({ ulasilamayan: { foldered: 1, rejected: 5, maybe: 0, birimler: ['Card A', 'Bob'] } }));
    expect(view?.groups.map((g) => [g.key, g.count])).toEqual([
      ['foldered', 3],
      ['rejected', 0],
      ['maybe', 1],
    ]);
    expect(view?.unplugged).toBe('Card A, Bob');
  });

  it('prefers the cover, needs a whole sheet geometry, and keeps at most eight', () => {
    const thumbs = [
      { thumb_path: '/t/1.jpg', ...{ atlas_path: '/a.jpg' } },
      sheet(),
      sheet({ atlas_sutun: 0 }),
      sheet({ atlas_hucre_h: null }),
      { thumb_path: '', atlas_path: null },
      ...Array.from({ length: 9 }, (_, i) => ({ thumb_path: `/t/x${i}.jpg` })),
    ];
    const pictures = closingView(answer({ rejected: group(14, thumbs) }))!.groups[1].pictures;
    expect(pictures).toHaveLength(8);
    expect(pictures[0]).toEqual({ kind: 'thumb', path: '/t/1.jpg', columns: 1, rows: 1 });
    expect(pictures[1]).toEqual({ kind: 'atlas', path: '/a.jpg', columns: 5, rows: 3 });
    expect(pictures[2].path).toBe('/t/x0.jpg');
  });
});
