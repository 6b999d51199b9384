import { describe, expect, it } from 'vitest';
import { columnCount } from './columns';
import { DEFAULT_NAV, NavMark, isCullingFlow, kapsamaGit, modeSwitchTarget, type NavState, type Target } from './navigation';

describe('grid columns', () => {
  it.each([
    [1000, 'medium', 'izgara', 4],
    [1000, 'large', 'izgara', 3],
    [1000, 'small', 'izgara', 5],
    [200, 'medium', 'izgara', 1],
    [200, 'large', 'izgara', 1],
    [200, 'small', 'izgara', 2],
    [300, 'large', 'akis', 2],
    [1000, 'large', 'akis', 3],
  ] as const)('width %i, %s in %s: %i', (width, size, mode, expected) => {
    expect(columnCount(width, size, mode)).toBe(expected);
  });

  it('every size step moves the count', () => {
    for (let w = 100; w <= 3000; w += 37) {
      expect(columnCount(w, 'small')).toBeGreaterThan(columnCount(w, 'medium'));
      if (columnCount(w, 'medium') > 1) expect(columnCount(w, 'large')).toBeLessThan(columnCount(w, 'medium'));
    }
  });
});

const busy: NavState = {
  ...DEFAULT_NAV,
  scope: 'session:1-2',
  filter: 'klasorlenen',
  tagFilter: 'gece',
  colFilter: 7,
  aktifFiltreler: ['hdr'],
  anchor: 3,
  cursor: 9,
  maybeTuru: true,
  sorgular: ['deniz'],
};
const kept = { tagFilter: 'gece', colFilter: 7, aktifFiltreler: ['hdr'] };

describe('navigation targets', () => {
  it.each<[Target, Partial<NavState>]>([
    [{ tur: 'sirada' }, { scope: 'inbox', filter: 'sirada' }],
    [{ tur: 'tumKlipler' }, { ...kept }],
    [{ tur: 'yapilanIs', ad: 'short' }, { aktifFiltreler: ['short'] }],
    [{ tur: 'kararsizTuru' }, { ...kept, colFilter: 0, filter: 'maybe', maybeTuru: true }],
    [
      { tur: 'kova', kova: 'rejected' },
      { ...kept, colFilter: 0, filter: 'reject', kapanistanGelindi: true },
    ],
    [
      { tur: 'kova', kova: 'maybe' },
      { ...kept, colFilter: 0, filter: 'maybe', kapanistanGelindi: true },
    ],
    [
      { tur: 'kova', kova: 'foldered' },
      { ...kept, filter: 'klasorlenen', kapanistanGelindi: true },
    ],
    [{ tur: 'klasorlenen' }, { ...kept, filter: 'klasorlenen' }],
    [{ tur: 'teslim' }, { filter: 'teslim' }],
    [
      { tur: 'karar', karar: 'reject' },
      { ...kept, colFilter: 0, filter: 'reject' },
    ],
    [
      { tur: 'karar', karar: 'klasorlenen' },
      { ...kept, filter: 'klasorlenen' },
    ],
    [
      { tur: 'klasor', id: 4 },
      { filter: 'klasorlenen', colFilter: 4 },
    ],
    [
      { tur: 'klasor', id: 0 },
      { filter: 'klasorlenen', colFilter: 0 },
    ],
    [{ tur: 'kopyalar' }, { scope: 'dupes' }],
    [
      { tur: 'gun', tarih: '2024-05-03' },
      { scope: 'date:2024-05-03', filter: 'klasorlenen' },
    ],
    [
      { tur: 'cekim', kapsam: 'session:5-6' },
      { scope: 'session:5-6', filter: 'klasorlenen' },
    ],
    [{ tur: 'cekim', kapsam: 'cekim_listesi:2' }, { scope: 'cekim_listesi:2' }],
    [{ tur: 'kisaKlipler' }, { aktifFiltreler: ['short'] }],
    [
      { tur: 'benzerler', klipId: 12 },
      { scope: 'retake', anchor: 12 },
    ],
    [
      { tur: 'benzerSahneler', klipId: 12 },
      { scope: 'semantic', anchor: 12 },
    ],
  ])('%j', (target, changes) => {
    expect(kapsamaGit(busy, target)).toEqual({ ...DEFAULT_NAV, ...changes });
  });

  it('a folder chosen from "all" leaves the filter at all', () => {
    expect(kapsamaGit({ ...busy, filter: 'maybe' }, { tur: 'klasor', id: 4 })).toMatchObject({ filter: 'all', colFilter: 4 });
  });

  it('keeps the cursor only when asked', () => {
    expect(kapsamaGit(busy, { tur: 'sirada' }, true).cursor).toBe(9);
    expect(kapsamaGit(busy, { tur: 'sirada' }).cursor).toBe(0);
  });

  it('a temporary excursion returns once to where it left, search terms included', () => {
    const mark = new NavMark();
    const away = mark.isaretiAc(busy, kapsamaGit(busy, { tur: 'kopyalar' }));
    mark.isaretiAc(away, kapsamaGit(away, { tur: 'teslim' }));
    expect(mark.isarettenDon(away)).toBe(busy);
    expect(mark.isarettenDon(away)).toEqual(kapsamaGit(away, { tur: 'tumKlipler' }));
  });
});

describe('culling flows and mode switches', () => {
  const queue = kapsamaGit(DEFAULT_NAV, { tur: 'sirada' });
  const maybePass = kapsamaGit(DEFAULT_NAV, { tur: 'kararsizTuru' });
  it.each([
    ['the queue', queue, true],
    ['a maybe pass', maybePass, true],
    ['maybe without the pass flag', { ...maybePass, maybeTuru: false }, false],
    ['the queue with search terms', { ...queue, sorgular: ['x'] }, false],
    ['the queue inside a folder', { ...queue, colFilter: 3 }, false],
    ['the queue with a tag', { ...queue, tagFilter: 't' }, false],
    ['all clips', DEFAULT_NAV, false],
  ])('%s', (_n, nav, expected) => {
    expect(isCullingFlow(nav)).toBe(expected);
  });

  it('enters lenvor through the queue and leaves a culling flow to all clips', () => {
    expect(modeSwitchTarget(DEFAULT_NAV, 'akis')).toEqual({ tur: 'sirada' });
    expect(modeSwitchTarget(queue, 'akis')).toBeNull();
    expect(modeSwitchTarget(queue, 'izgara')).toEqual({ tur: 'tumKlipler' });
    expect(modeSwitchTarget(DEFAULT_NAV, 'izgara')).toBeNull();
  });
});
