import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesContext, type PageServices } from '../bridge/services';
import { readCollections, shelfSlots } from './shelf';
import { Shelf } from './Shelf';
import { targetsOf } from './organise';
import { offerUndo, stepText, undoMessages, UndoOffer } from './undo';

afterEach(cleanup);

function fakeServices(answers: Record<string, (args: object) => unknown>) {
  const calls: [string, object][] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const services: PageServices = {
    invoke: vi.fn(async (command: string, args: object = {}) => {
      calls.push([command, args]);
      const answer = answers[command];
      return answer ? answer(args) : null;
    }) as PageServices['invoke'],
    dinle: ((event: string, handler: (p: unknown) => void) => {
      listeners.set(event, handler);
      const stop = Object.assign(() => listeners.delete(event), { hazir: Promise.resolve(true) });
      return stop;
    }) as PageServices['dinle'],
    kopyala: async () => {},
  };
  return { services, calls, emit: (event: string, payload: unknown) => listeners.get(event)?.(payload) };
}

describe('the shelf', () => {
  it('gives each slot the first collection with its key and ignores keys out of range', () => {
    const slots = shelfSlots(
      readCollections([
        { id: 4, name: '', label: 'B-roll', count: 1, yuva: 2 },
        { id: 5, name: '', label: 'later on 2', count: 0, yuva: 2 },
        { id: 6, name: '', label: 'no key', count: 0 },
        { id: 7, name: '', label: 'ten', count: 0, yuva: 10 },
        { id: 'x', name: '', label: 'bad' },
        { id: 8, name: '', label: 'Interview', count: 3, yuva: 9 },
      ]),
    );
    expect([...slots].map(([k, c]) => [k, c.name])).toEqual([
      [2, 'B-roll'],
      [9, 'Interview'],
    ]);
    expect(readCollections('broken')).toEqual([]);
  });

  it('swaps two keys by dragging one entry onto another and reads the shelf again, also after a failure', async () => {
    const { services, calls } = fakeServices({
      klasor_yuva_takas: () => Promise.reject('no such collection'),
      list_collections: () => [
        { id: 1, name: '', label: 'A', count: 0, yuva: 2 },
        { id: 2, name: '', label: 'B', count: 0, yuva: 1 },
      ],
    });
    render(
      <ServicesContext.Provider value={services}>
        <Shelf
          collections={[
            { id: 1, name: '', label: 'A', count: 0, yuva: 1 },
            { id: 2, name: '', label: 'B', count: 0, yuva: 2 },
          ]}
        />
      </ServicesContext.Provider>,
    );
    const [first, second] = screen.getAllByRole('listitem');
    const data = { setData: () => {}, effectAllowed: '' };
    fireEvent.dragStart(first, { dataTransfer: data });
    fireEvent.dragOver(second, { dataTransfer: data });
    await act(async () => {
      fireEvent.drop(second, { dataTransfer: data });
    });
    // the drag over the second entry asked for the drop-target tick first
    expect(calls.map((c) => c[0])).toEqual(['hedef_tiki', 'klasor_yuva_takas', 'list_collections']);
    expect(calls[1][1]).toEqual({ a: 1, b: 2 });
    expect(screen.getAllByRole('listitem')[0].textContent).toBe('1B');
  });
});

describe('the keys act on', () => {
  const rows = [{ id: 1 }, { id: 2 }, { id: 3 }];
  it.each([
    [[], 1, [2]],
    [[3, 1], 0, [1, 3]],
    [[], 5, []],
  ])('selection %j with the cursor at %s: %j', (selection, cursor, ids) => {
    expect(targetsOf(rows, selection, cursor).map((r) => r.id)).toEqual(ids);
  });
});

describe('undo texts', () => {
  it('names the step by the decision it made, or by its kind', () => {
    expect(stepText({ tur: 'state', adet: 3, deger: 'reject' })).toBe('Rejected ×3');
    expect(stepText({ tur: 'state', adet: 2, deger: null })).toBe('Decision ×2');
    expect(stepText({ tur: 'tag', adet: 1, deger: '' })).toBe('Tag ×1');
    expect(stepText({ tur: 'kutucuk_tasi', adet: 1, deger: '' })).toBe('Change ×1');
  });

  it.each([
    [{ tur: 'state', adet: 1, ids: [1], atlanan: 0, copte: 0 }, []],
    [{ tur: 'state', adet: 3, ids: [1], atlanan: 2, copte: 1 }, ['2 changes were left as they are', '1 clip is no longer']],
    [{ adim: 2, ids: [], atlanan: 0, basarisiz: 1, copte: 0 }, ["couldn't be undone"]],
    [null, []],
  ])('%j says %j', (answer, parts) => {
    const said = undoMessages(answer);
    expect(said).toHaveLength(parts.length);
    parts.forEach((p, i) => expect(said[i]).toContain(p));
  });
});

describe('the undo offer', () => {
  it('offers the group an answer carries, undoes exactly it, and goes once the group is no longer live', async () => {
    let live = true;
    const reload = vi.fn();
    const { services, calls, emit } = fakeServices({
      undo_grup_canli: () => live,
      undo_grup: () => ({ tur: 'state', adet: 1, ids: [4], atlanan: 0, copte: 0 }),
    });
    render(
      <ServicesContext.Provider value={services}>
        <UndoOffer reload={reload} />
      </ServicesContext.Provider>,
    );
    act(() => offerUndo({ ids: [4], grup: 0 }));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => offerUndo({ ids: [4], grup: 7 }));
    expect(screen.getByRole('status').textContent).toContain('undo this step');
    await act(async () => emit('katalog-tablolar-degisti', { tablolar: ['files'] }));
    expect(screen.queryByRole('status')).not.toBeNull();
    live = false;
    await act(async () => emit('katalog-tablolar-degisti', { tablolar: ['files'] }));
    expect(calls.filter((c) => c[0] === 'undo_grup_canli').map((c) => c[1])).toEqual([{ grup: 7 }, { grup: 7 }]);
    expect(screen.queryByRole('status')).toBeNull();

    act(() => offerUndo({ grup: 8 }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Undo' })));
    expect(calls.at(-1)).toEqual(['undo_grup', { grup: 8 }]);
    expect(reload).toHaveBeenCalled();

    // the undo button of a notice undoes its step the same way
    await act(async () => {
      window.dispatchEvent(new CustomEvent('corvak:bildirim-eylemi', { detail: { eylem: 'undo_step', grup: 12 } }));
    });
    expect(calls.at(-1)).toEqual(['undo_grup', { grup: 12 }]);
  });
});
