import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, lastList, ready, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();

// Three clips as the catalogue sends them: one with every fact, one without a
// camera clock (its date is the file's), one the probe knew nothing about.
const ROWS = [
  {
    id: 1,
    file_name: 'A001_C001.mov',
    path: '/v/A001_C001.mov',
    size: 734_000_000,
    duration_ms: 83_000,
    width: 3840,
    height: 2160,
    codec: 'prores',
    fps: 25,
    camera: 'FX6 A',
    shot_at: 1_767_000_000,
    captured_at: 1_767_000_000,
    cekim_saat_dilimi: 0,
    collection_names: ['Röportaj', 'B-roll'],
    state: 'keep',
    rating: 4,
  },
  {
    id: 2,
    file_name: 'B002_C007.mp4',
    path: '/v/B002_C007.mp4',
    size: 52_000_000,
    duration_ms: 3_723_000,
    width: 1920,
    height: 1080,
    codec: 'h264',
    fps: 29.97,
    kare_hizi_degisken: true,
    shot_at: 1_766_000_000,
    collection_names: [],
  },
  { id: 3, file_name: 'C003.mxf', path: '/v/C003.mxf', size: 0, shot_at: 0, collection_names: [] },
];
const LIBRARY = {
  list_videos: { value: ROWS },
  library_stats: { value: { count: 3, sirada: 2, kararsiz: 0, reddedilen: 0, klasorlenen: 1, teslim: 0 } },
};

const cardFacts = (page, id) => page.locator(`.kart[data-id="${id}"] .kart-olgu > span`).allTextContents();

describe('clip facts on the cards', () => {
  it('tell more the larger the card, and leave out what the catalogue does not know', async () => {
    const page = await browser().open(LIBRARY);
    await ready(page);
    // medium: length, picture size and rate
    await page.locator('.kart[data-id="1"] .kart-olgu').waitFor();
    assert.deepEqual(await cardFacts(page, 1), ['1:23', '3840 × 2160', '25 fps']);
    assert.deepEqual(await cardFacts(page, 2), ['1:02:03', '1920 × 1080', '29.97 fps, variable']);
    assert.equal(await page.locator('.kart[data-id="3"] .kart-olgu').count(), 0);
    await page.getByRole('button', { name: 'Small' }).click();
    assert.deepEqual(await cardFacts(page, 1), ['1:23']);
    await page.getByRole('button', { name: 'Large' }).click();
    const large = await cardFacts(page, 1);
    assert.deepEqual(large.slice(0, 4), ['1:23', '3840 × 2160', '25 fps', 'FX6 A']);
    assert.match(large[4], /\d{2}:\d{2}/);
    assert.equal(large[5], 'Röportaj and 1 more');
    assert.equal(await page.locator('.kart[data-id="1"] .kart-olgu-folder').getAttribute('title'), 'In the folders Röportaj, B-roll');
    // a clip whose camera wrote no time says its date is the file's
    assert.match(
      await page.locator('.kart[data-id="2"] .kart-olgu-date').getAttribute('title'),
      /^File changed on .+; the camera recorded no shooting time$/,
    );
    await shot(page, 'clip-facts-large-cards');
    await page.close();
  });
});

describe('the Index view', () => {
  it('is a table of the scope with its facts in columns, ordered by the column chosen', async () => {
    const page = await browser().open(LIBRARY);
    await ready(page);
    await page.keyboard.press('Control+2');
    const table = page.getByRole('table', { name: 'Clips in this view' });
    await table.waitFor();
    assert.deepEqual(await table.locator('thead th').allTextContents(), [
      'Name',
      'Decision',
      'Rating',
      'Duration',
      'Camera',
      'Date',
      'Resolution',
      'Frame rate',
      'Codec',
      'Size',
      'Folder',
    ]);
    const cells = (id) => page.locator(`tr[data-id="${id}"] td`).allTextContents();
    const first = await cells(1);
    assert.equal(first[0], 'A001_C001.mov');
    assert.equal(first[3], '1:23');
    assert.equal(first[4], 'FX6 A');
    assert.deepEqual(first.slice(6), ['3840 × 2160', '25 fps', 'prores', '734 MB', 'Röportaj and 1 more']);
    // unknown facts read as a dash, not as zero
    assert.deepEqual((await cells(3)).slice(3), ['–', '–', '–', '–', '–', '–', '–', '–']);

    // shooting time, newest first, until a heading is chosen
    assert.deepEqual([(await lastList(page)).sort, (await lastList(page)).dir], ['mtime', 'desc']);
    assert.equal(await table.locator('th[aria-sort]').getAttribute('aria-sort'), 'descending');
    const before = (await calls(page, 'list_videos')).length;
    await page.getByRole('button', { name: 'Duration' }).click();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'list_videos').length > n, before);
    assert.deepEqual([(await lastList(page)).sort, (await lastList(page)).dir], ['duration_ms', 'asc']);
    assert.equal(await table.locator('th', { hasText: 'Duration' }).getAttribute('aria-sort'), 'ascending');
    await page.getByRole('button', { name: 'Duration' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.dir === 'desc');
    assert.equal((await lastList(page)).sort, 'duration_ms');
    for (const [heading, sort] of [
      ['Resolution', 'width'],
      ['Frame rate', 'fps'],
      ['Camera', 'camera'],
      ['Name', 'file_name'],
      ['Size', 'size'],
    ]) {
      await page.getByRole('button', { name: heading, exact: true }).click();
      await page.waitForFunction((s) => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.sort === s, sort);
    }
    // the folder is not a column the listing orders by
    assert.equal(await table.locator('th', { hasText: 'Folder' }).locator('button').count(), 0);
    // the order holds in the overview too
    await page.keyboard.press('Control+1');
    await page.locator('.izgara').waitFor();
    assert.equal((await lastList(page)).sort, 'size');
    await page.keyboard.press('Control+2');
    await table.waitFor();
    await shot(page, 'clip-facts-index');
    // a narrow window scrolls the table sideways; its last column is reachable
    await page.setViewportSize({ width: 900, height: 600 });
    await page.locator('.liste-kap').evaluate((el) => (el.scrollLeft = el.scrollWidth));
    assert.ok(await page.locator('th', { hasText: 'Folder' }).isVisible());
    await shot(page, 'clip-facts-index-narrow');
    await page.close();
  });

  it('keeps the cursor on its clip when the order changes', async () => {
    const page = await browser().open(
      { ...LIBRARY, list_videos: { seq: [{ value: ROWS }, { value: [...ROWS].reverse() }] } },
      { language: 'en' },
    );
    await ready(page);
    await page.keyboard.press('Control+2');
    await page.locator('tr[data-id="1"]').click();
    assert.equal(await page.locator('tr[aria-current="true"]').getAttribute('data-id'), '1');
    await page.getByRole('button', { name: 'Name', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('tbody tr')?.dataset.id === '3');
    await page.waitForFunction(() => document.querySelector('tr[aria-current="true"]')?.dataset.id === '1');
    assert.equal(await page.locator('tbody tr').last().getAttribute('aria-current'), 'true');
    await page.close();
  });

  it('names its columns in German', async () => {
    const page = await browser().open(LIBRARY, { language: 'de' });
    await ready(page);
    await page.keyboard.press('Control+2');
    const table = page.getByRole('table', { name: 'Clips in dieser Ansicht' });
    await table.waitFor();
    assert.deepEqual((await table.locator('thead th').allTextContents()).slice(3), [
      'Dauer',
      'Kamera',
      'Datum',
      'Auflösung',
      'Bildrate',
      'Codec',
      'Größe',
      'Ordner',
    ]);
    assert.equal((await page.locator('tr[data-id="1"] td').allTextContents())[7], '25 B/s');
    await page.close();
  });
});

describe('a change the page makes to one clip', () => {
  it('reads that clip again by its id instead of listing the whole scope', async () => {
    const page = await browser().open(
      {
        ...LIBRARY,
        set_rating: { value: null },
        set_title: { value: null },
        // the clip as the catalogue holds it after each change; the listing knew it was offline
        row_by_id: {
          seq: [{ value: { ...ROWS[0], rating: 2 } }, { value: { ...ROWS[0], rating: 2, title: 'Opening shot' } }, { value: null }],
        },
        list_videos: { value: ROWS.map((r) => (r.id === 1 ? { ...r, offline: true, offline_birim: 'RAID' } : r)) },
      },
      { language: 'en' },
    );
    await ready(page);
    await page.keyboard.press('Control+2');
    const row = page.locator('tr[data-id="1"]');
    await row.waitFor();
    const listed = (await calls(page, 'list_videos')).length;
    // two stars in the table's rating control
    await row.locator('td').nth(2).getByRole('button').nth(1).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'row_by_id'));
    assert.deepEqual(await calls(page, 'set_rating'), [{ ids: [1], value: 2 }]);
    assert.deepEqual(await calls(page, 'row_by_id'), [{ id: 1 }]);
    await page.waitForFunction(
      () => document.querySelector('tr[data-id="1"] [aria-label="Give 2 stars"]')?.getAttribute('aria-pressed') === 'true',
    );
    // the title, given from the keyboard, shows in the row read again; the volume's mark stays
    await row.click();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').locator('input').fill('Opening shot');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('tr[data-id="1"] td')?.textContent?.startsWith('Opening shot'));
    assert.deepEqual(await calls(page, 'row_by_id'), [{ id: 1 }, { id: 1 }]);
    assert.equal(await row.locator('td').first().locator('.kart-dosya-hali').count(), 1);
    // a clip that has left the library leaves the table
    await page.locator('tr[data-id="3"] [aria-label="Give 1 star"]').click();
    await page.locator('tr[data-id="3"]').waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'row_by_id')).at(-1), { id: 3 });
    assert.equal((await calls(page, 'list_videos')).length, listed, 'the scope was not listed again');
    await page.close();
  });
});
