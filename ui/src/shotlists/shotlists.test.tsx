import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesContext } from '../bridge/services';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { setLanguage } from '../i18n/i18n';
import {
  CLIPS_DRAG_TYPE,
  SHOT_TEMPLATES,
  SLOT_DRAG_TYPE,
  draggedIds,
  dropMessages,
  newListRequest,
  normalizeShotLists,
  splitSlotNames,
} from './shotLists';
import { ShotListWindow } from './ShotListWindow';
import { registerKeyLayer } from '../keys/router';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

describe('template slot names', () => {
  it.each([
    ['a| |b', ['a', 'b']],
    [' açılış | yol |', ['açılış', 'yol']],
    ['||', []],
    ['one', ['one']],
  ])('%j splits into %j', (text, names) => expect(splitSlotNames(text)).toEqual(names));

  it.each([
    ['tr', 'vlog', 'Vlog', ['açılış', 'yol', 'ana konu', 'b-roll', 'kapanış']],
    ['tr', 'urun', 'Ürün tanıtımı', ['kutu', 'açılış', 'yakın plan', 'kullanım', 'sonuç']],
    ['tr', 'mekan', 'Mekân tanıtımı', ['dış cephe', 'giriş', 'iç mekân', 'detay', 'kalabalık']],
    ['tr', 'tarif', 'Tarif', ['malzeme', 'hazırlık', 'döküş', 'sunum', 'tadım']],
    ['tr', 'etkinlik', 'Etkinlik', ['varış', 'atmosfer', 'ana an', 'insanlar', 'kapanış']],
    ['tr', 'seyahat', 'Seyahat', ['varış', 'sokak', 'yemek', 'manzara', 'dönüş']],
    ['en', 'vlog', 'Vlog', ['opening', 'on the way', 'main topic', 'b-roll', 'closing']],
    ['en', 'urun', 'Product review', ['box', 'unboxing', 'close-up', 'in use', 'verdict']],
    ['en', 'mekan', 'Venue tour', ['exterior', 'entrance', 'interior', 'details', 'crowd']],
    ['en', 'tarif', 'Recipe', ['ingredients', 'prep', 'pour', 'plating', 'tasting']],
    ['en', 'etkinlik', 'Event', ['arrival', 'atmosphere', 'key moment', 'people', 'closing']],
    ['en', 'seyahat', 'Travel', ['arrival', 'streets', 'food', 'views', 'return']],
  ] as const)('%s %s is %s with its five slots', (language, template, ad, kutucuklar) => {
    setLanguage(language);
    expect(newListRequest(template)).toEqual({ ad, kutucuklar, sablon: template });
  });

  it.each([
    ['tr', 'Yeni liste', 'sahne'],
    ['en', 'New list', 'scene'],
  ] as const)('the empty list in %s is %s with three %s slots and no template', (language, ad, slot) => {
    setLanguage(language);
    expect(newListRequest(null)).toEqual({ ad, kutucuklar: [slot, slot, slot], sablon: null });
  });

  it('every language gives every template five slots', () => {
    for (const language of ['tr', 'en', 'de', 'fr', 'es', 'pt-BR', 'ja', 'ko'] as const) {
      setLanguage(language);
      for (const t of SHOT_TEMPLATES) expect(newListRequest(t).kutucuklar, `${language} ${t}`).toHaveLength(5);
    }
  });
});

describe('shot-list answers', () => {
  it('keeps well-formed lists and slots and drops the rest', () => {
    const lists = normalizeShotLists([
      {
        id: 1,
        ad: 'Trip',
        sira: 1,
        sablon: 'vlog',
        kutucuklar: [
          { id: 10, sira: 1, ad: 'opening', file_id: 7, klip: { ad: 'A.mov', duration_ms: 5000, thumb_path: '/t/a.jpg' } },
          { id: 11, sira: 2, ad: 'road', file_id: null, klip: null },
          { id: 'x', sira: 3, ad: 'bad' },
          // a clip whose row is gone: the slot stays, without a clip
          { id: 12, sira: 3, ad: 'gone', file_id: 9, klip: null },
        ],
      },
      { ad: 'no id' },
      null,
    ]);
    expect(lists).toHaveLength(1);
    expect(lists[0].kutucuklar.map((s) => [s.id, s.file_id, s.klip?.ad ?? null])).toEqual([
      [10, 7, 'A.mov'],
      [11, null, null],
      [12, 9, null],
    ]);
    expect(normalizeShotLists('nope')).toEqual([]);
  });

  it.each([
    [{ yerlesmeyen: 0, reddedilen: 0 }, []],
    [{ yerlesmeyen: 2, reddedilen: 0 }, ['2 clips did not fit: no empty slot was left after it.']],
    [{ yerlesmeyen: 0, reddedilen: 3 }, ['3 rejected clips were left out of the list.']],
    [
      { yerlesmeyen: 1, reddedilen: 1 },
      ['1 clip did not fit: no empty slot was left after it.', '1 rejected clip was left out of the list.'],
    ],
    [null, []],
  ])('a drop answered %j tells %j', (answer, lines) => expect(dropMessages(answer)).toEqual(lines));

  it.each([
    [[1, 2, 3], [], 2, [2]],
    [[1, 2, 3], [3, 1], 2, [2]],
    // a selected card carries the selection in listed order
    [[1, 2, 3], [3, 1], 3, [1, 3]],
  ])('rows %j, selection %j: dragging %i carries %j', (ids, selection, id, carried) =>
    expect(
      draggedIds(
        ids.map((i) => ({ id: i })),
        selection,
        id,
      ),
    ).toEqual(carried),
  );
});

const LIST = [
  {
    id: 4,
    ad: 'Vlog',
    sira: 1,
    sablon: 'vlog',
    kutucuklar: [
      { id: 40, sira: 1, ad: 'opening', file_id: null, klip: null },
      { id: 41, sira: 2, ad: 'on the way', file_id: 7, klip: { ad: 'B.mov', duration_ms: 1000, thumb_path: '/t/b.jpg' } },
    ],
  },
];

/** A drop event carrying the given drag data, as a browser would deliver it. */
function dropOn(element: Element, data: Record<string, string>) {
  const dataTransfer = { types: Object.keys(data), getData: (t: string) => data[t] ?? '', setData: () => {} };
  fireEvent.dragOver(element, { dataTransfer });
  fireEvent.drop(element, { dataTransfer });
}

function renderWindow(answers: Record<string, unknown>, calls: RecordedCalls, targets: number[] = []) {
  return render(
    <ServicesContext.Provider value={recordingServices(answers, calls)}>
      <ShotListWindow onKapat={() => {}} targets={() => targets} />
    </ServicesContext.Provider>,
  );
}

describe('the shot-list window', () => {
  it('creates a list from the chosen template', async () => {
    const calls: RecordedCalls = [];
    renderWindow({ cekim_listeleri: [], cekim_listesi_olustur: 4 }, calls);
    await screen.findByText('No shot lists yet. Start one from a template.');
    fireEvent.change(screen.getByLabelText('Template of the new list'), { target: { value: 'tarif' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(calls.some((c) => c.command === 'cekim_listesi_olustur')).toBe(true));
    expect(calls.find((c) => c.command === 'cekim_listesi_olustur')?.args).toEqual({
      ad: 'Recipe',
      kutucuklar: ['ingredients', 'prep', 'pour', 'plating', 'tasting'],
      sablon: 'tarif',
    });
  });

  it('puts one dropped card into the slot, several into the slots after it, and says what did not fit', async () => {
    const calls: RecordedCalls = [];
    renderWindow({ cekim_listeleri: LIST, kutucuklara_koy: { yerlesmeyen: 1, reddedilen: 2 } }, calls);
    const slot = (await screen.findByText('Drag a clip here')).closest('li')!;
    await act(async () => dropOn(slot, { [CLIPS_DRAG_TYPE]: '[5]' }));
    expect(calls.find((c) => c.command === 'kutucuga_koy')?.args).toEqual({ kutucuk: 40, id: 5 });
    await act(async () => dropOn(slot, { [CLIPS_DRAG_TYPE]: '[5,6,8]' }));
    expect(calls.find((c) => c.command === 'kutucuklara_koy')?.args).toEqual({ kutucuk: 40, ids: [5, 6, 8] });
    const status = await screen.findByRole('status');
    expect(status.textContent).toBe('1 clip did not fit: no empty slot was left after it.2 rejected clips were left out of the list.');
  });

  it('moves a slot dropped on another to that position, and shows a failure as its text', async () => {
    const calls: RecordedCalls = [];
    renderWindow({ cekim_listeleri: LIST, kutucuk_tasi: new Error('database is locked') }, calls);
    const first = (await screen.findByText('Drag a clip here')).closest('li')!;
    await act(async () => dropOn(first, { [SLOT_DRAG_TYPE]: '41' }));
    expect(calls.find((c) => c.command === 'kutucuk_tasi')?.args).toEqual({ id: 41, sira: 1 });
    expect((await screen.findByRole('alert')).textContent).toBe('database is locked');
  });

  it('takes a clip out, deletes a slot and renames the list', async () => {
    const calls: RecordedCalls = [];
    renderWindow({ cekim_listeleri: LIST, cekim_listesi_adlandir: 'Trip 2' }, calls, [9]);
    const sentTo = (command: string) => waitFor(() => expect(calls.some((c) => c.command === command)).toBe(true), { timeout: 5000 });
    fireEvent.click(await screen.findByRole('button', { name: 'Take out' }));
    await sentTo('kutucuktan_cikar');
    fireEvent.click(screen.getAllByRole('button', { name: 'Put selected here' })[0]);
    await sentTo('kutucuga_koy');
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[1]);
    await sentTo('kutucuk_sil');
    const name = screen.getByLabelText('List name');
    fireEvent.change(name, { target: { value: 'Trip' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    await sentTo('cekim_listesi_adlandir');
    const sent = calls.filter((c) => c.command !== 'cekim_listeleri');
    expect(sent).toEqual([
      { command: 'kutucuktan_cikar', args: { kutucuk: 41 } },
      { command: 'kutucuga_koy', args: { kutucuk: 40, id: 9 } },
      { command: 'kutucuk_sil', args: { id: 41 } },
      { command: 'cekim_listesi_adlandir', args: { id: 4, ad: 'Trip' } },
    ]);
  });
});

describe('keys inside the shot-list window', () => {
  it('a letter typed on the template choice does not reach the decision keys', async () => {
    const heard: string[] = [];
    const stop = registerKeyLayer('karar', (e) => {
      heard.push(e.key);
      return true;
    });
    renderWindow({ cekim_listeleri: [] }, []);
    const choice = await screen.findByLabelText('Template of the new list');
    fireEvent.keyDown(choice, { key: 'r' });
    fireEvent.keyDown(document.body, { key: 'r' });
    stop();
    // only the key typed outside the window is heard
    expect(heard).toEqual(['r']);
  });
});
