import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const point = (id, state, extra = {}) => ({
  id,
  state,
  in_col: 0,
  cozuldu: false,
  teslim: false,
  onizleme: false,
  goruntu: false,
  konusma: false,
  yazi: false,
  ...extra,
});

describe('the library map', () => {
  it('draws one point per clip in the list order, sends its last key, and a click moves the cursor', async () => {
    const map = [point(1, null), point(2, 'maybe'), point(3, null, { in_col: 1 }), point(4, 'reject')];
    const page = await browser().open({
      ...clips(4),
      catalog_map: {
        seq: [{ value: { anahtar: 'k1', degismedi: false, noktalar: map } }, { value: { anahtar: 'k1', degismedi: true, noktalar: [] } }],
      },
    });
    await ready(page);
    const canvas = page.locator('.katalog-haritasi canvas');
    await page.waitForFunction(() => document.querySelector('.katalog-haritasi canvas')?.dataset.noktalar === '4');
    assert.deepEqual((await calls(page, 'catalog_map'))[0], { sort: 'mtime', dir: 'desc', onceki: null });
    assert.equal(await canvas.getAttribute('aria-label'), '4 clips: 1 in folders, 1 maybe, 1 rejected');
    // the fourth point: column 3 of the first row, 5 px a cell
    await canvas.click({ position: { x: 3 * 5 + 2, y: 2 } });
    await page.waitForFunction(() => document.querySelector('.kart-imlec')?.dataset.id === '4');
    await shot(page, 'library-map');
    // a reading of the catalogue again sends the key it holds and keeps its points when nothing changed
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('f');
    await until(page, 'catalog_map', 2);
    assert.deepEqual((await calls(page, 'catalog_map'))[1], { sort: 'mtime', dir: 'desc', onceki: 'k1' });
    assert.equal(await canvas.getAttribute('data-noktalar'), '4');
    await page.close();
  });
});

describe('filmstrips from the cards', () => {
  it('are asked for the shown cards without one, three at a time', async () => {
    const rows = Array.from({ length: 6 }, (_, i) => ({
      id: i + 1,
      name: `C${i + 1}.mov`,
      path: `/m/C${i + 1}.mov`,
      filmstrip_path: i === 1 ? '/cache/2_strip4.jpg' : null,
    }));
    const page = await browser().open({
      list_videos: { value: rows },
      library_stats: { value: { count: 6, sirada: 6, kararsiz: 0, reddedilen: 0, klasorlenen: 0, teslim: 0 } },
      ensure_filmstrip: { hold: true, value: '/cache/x_strip4.jpg' },
    });
    await ready(page);
    await until(page, 'ensure_filmstrip', 3);
    await page.waitForTimeout(300);
    assert.deepEqual(
      (await calls(page, 'ensure_filmstrip')).map((a) => a.id),
      [1, 3, 4],
    );
    await page.evaluate(() => window.__fakeRelease('ensure_filmstrip'));
    await until(page, 'ensure_filmstrip', 5);
    assert.deepEqual((await calls(page, 'ensure_filmstrip')).map((a) => a.id).sort(), [1, 3, 4, 5, 6]);
    await page.close();
  });
});

describe('the drop-target tick', () => {
  it('is asked each time the target under a drag changes, not while it stays or leaves all targets', async () => {
    const slots = [
      { id: 40, sira: 1, ad: 'opening', file_id: null, klip: null },
      { id: 41, sira: 2, ad: 'b-roll', file_id: null, klip: null },
    ];
    const page = await browser().open({
      ...clips(3),
      cekim_listeleri: { value: [{ id: 4, ad: 'Vlog', sira: 1, sablon: 'vlog', kutucuklar: slots }] },
      list_collections: {
        value: [
          { id: 1, name: '', label: 'Interview', count: 2, yuva: 1 },
          { id: 2, name: '', label: 'B-roll', count: 0, yuva: 2 },
        ],
      },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Shot lists' }).click();
    await page.locator('li.kutucuk[data-kutucuk="41"]').waitFor();
    const count = await page.evaluate(() => {
      const data = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      const card = document.querySelector('.kart[data-id="2"]');
      const [a, b] = document.querySelectorAll('li.kutucuk');
      fire(card, 'dragstart');
      for (const el of [card, a, a, a.firstElementChild ?? a, b, b, document.querySelector('.izgara'), b]) fire(el, 'dragover');
      fire(b, 'drop');
      fire(card, 'dragend');
      return window.__calls.filter((c) => c.command === 'hedef_tiki').length;
    });
    // slot a, slot b, then b again after leaving every target
    assert.equal(count, 3);
    // shelf entries dragged onto each other tick as well
    const shelf = await page.evaluate(() => {
      const before = window.__calls.filter((c) => c.command === 'hedef_tiki').length;
      const data = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      const entries = [...document.querySelectorAll('.raf-yuva[data-hedef]')];
      for (const el of entries) fire(el, 'dragover');
      fire(entries[0], 'dragend');
      return window.__calls.filter((c) => c.command === 'hedef_tiki').length - before;
    });
    assert.equal(shelf, 2);
    await page.close();
  });
});

describe('the clean-up panel', () => {
  it('shows the extra copies and the empty files together', async () => {
    const page = await browser().open({
      ...clips(4),
      auto_filters: {
        value: [
          { name: 'extra_copy', count: 2, label: 'Extra copy' },
          { name: 'empty_file', count: 1, label: 'Empty' },
        ],
      },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByRole('button', { name: 'Clean up…' }).click();
    const panel = page.getByRole('dialog', { name: 'Clean up extra copies' });
    await panel.getByRole('button', { name: 'Show both' }).click();
    await page.waitForFunction(
      () =>
        window.__calls
          .filter((c) => c.command === 'list_videos')
          .at(-1)
          .args.filters.join() === 'temizlik',
    );
    await page.close();
  });
});

describe('the link feature in the lenvor view', () => {
  it('shows the camera markers of the open clip while the feature is on, and reads them again when new ones arrive', async () => {
    const page = await browser().open({
      ...clips(3),
      library_stats: { value: { count: 3, sirada: 3, kararsiz: 0, reddedilen: 0, klasorlenen: 0, teslim: 0 } },
      list_videos: { value: clips(3).list_videos.value.map((r) => ({ ...r, state: null })) },
      plugin_catalog: { value: [{ id: 'link', enabled: true }] },
      link_kamera_isaretleri: {
        seq: [
          { value: [{ an_ms: 12000, kamera: 'GoPro' }] },
          {
            value: [
              { an_ms: 12000, kamera: 'GoPro' },
              { an_ms: 63000, kamera: 'GoPro' },
            ],
          },
        ],
      },
    });
    await ready(page);
    await page.keyboard.press('m');
    const markers = page.locator('.kamera-isaretleri');
    await markers.waitFor();
    assert.equal(await markers.textContent(), 'Camera markers: 0:12 (GoPro)');
    await page.evaluate(() => window.__fakeEmit('link-kamera-isaret', null));
    await page.waitForFunction(() => document.querySelector('.kamera-isaretleri')?.textContent.includes('1:03'));
    await page.close();
  });
});
