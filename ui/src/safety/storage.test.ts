import { beforeEach, describe, expect, it } from 'vitest';
import { noticeFacts, resetFacts } from '../notices/store';
import { footprint, noteProxyBudget, PROXY_BUDGET_BYTES, readCaches, readShelves, shownShelves } from './storage';

const cache = (id: string, bayt: number) => ({ id, dosya: bayt > 0 ? 1 : 0, bayt });

describe('the storage page figures', () => {
  beforeEach(() => resetFacts());

  it('the footprint adds every cache and shelf; the models share counts the unused model files too', () => {
    const caches = [cache('thumbs', 10), cache('models', 100), cache('models_orphan', 5)];
    const shelves = [
      { ...cache('isler', 1000), tavan_asildi: false },
      { ...cache('katalog', 7), tavan_asildi: false },
    ];
    expect(footprint(caches, shelves)).toEqual({ total: 1122, models: 105 });
  });

  it('shows shelves that hold something or are beyond what is expected', () => {
    const shelves = readShelves([
      { id: 'isler', dosya: 41, bayt: 0, tavan_asildi: true },
      { id: 'guvenlik', dosya: 0, bayt: 0, tavan_asildi: false },
      { id: 'katalog', dosya: 1, bayt: 4096, tavan_asildi: false },
      { id: 7, dosya: 1, bayt: 1 },
    ]);
    expect(shownShelves(shelves).map((s) => s.id)).toEqual(['isler', 'katalog']);
  });

  it.each([
    [PROXY_BUDGET_BYTES, null],
    [PROXY_BUDGET_BYTES + 1, { size: '21.5 GB' }],
    [0, null],
  ])('preview copies of %i bytes give the notice %o', (bytes, expected) => {
    noteProxyBudget(readCaches([cache('thumbs', 5), cache('proxies', bytes)]));
    expect(noticeFacts().proxyOverBudget).toEqual(expected);
  });

  it('reads malformed answers as nothing', () => {
    expect(readCaches(null)).toEqual([]);
    expect(readCaches([{ id: 'thumbs', dosya: 'x', bayt: -3 }])).toEqual([{ id: 'thumbs', dosya: 0, bayt: 0 }]);
  });
});
