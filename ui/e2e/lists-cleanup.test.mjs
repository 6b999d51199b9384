import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();
const action = (page, eylem) =>
  page.evaluate((e) => window.dispatchEvent(new CustomEvent('corvak:bildirim-eylemi', { detail: { eylem: e } })), eylem);

const picture = (w, h, colour) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${colour}"/></svg>`)}`;

const VLOG = ['opening', 'on the way', 'main topic', 'b-roll', 'closing'];
const vlogList = (placed) => [
  {
    id: 4,
    ad: 'Vlog',
    sira: 1,
    sablon: 'vlog',
    kutucuklar: VLOG.map((ad, i) => ({
      id: 40 + i,
      sira: i + 1,
      ad,
      file_id: placed && i === 0 ? 2 : null,
      klip: placed && i === 0 ? { ad: 'A002_C002.mov', duration_ms: 4000, thumb_path: '/thumbs/a2.jpg' } : null,
    })),
  },
];

describe('shot lists', () => {
  it('a Vlog list is made from its template and a card dropped on a slot fills it', async () => {
    const page = await browser().open(
      {
        ...clips(3),
        cekim_listeleri: { seq: [{ value: [] }, { value: vlogList(false) }, { value: vlogList(true) }] },
        cekim_listesi_olustur: { value: 4 },
      },
      { files: { '/thumbs/a2.kart.jpg': picture(64, 36, '#3a6') } },
    );
    await ready(page);
    await page.getByRole('button', { name: 'Shot lists' }).click();
    const window = page.getByRole('complementary', { name: 'Shot lists' });
    await window.getByText('No shot lists yet. Start one from a template.').waitFor();
    await window.getByLabel('Template of the new list').selectOption('vlog');
    await window.getByRole('button', { name: 'Create' }).click();
    await until(page, 'cekim_listesi_olustur');
    assert.deepEqual((await calls(page, 'cekim_listesi_olustur'))[0], { ad: 'Vlog', kutucuklar: VLOG, sablon: 'vlog' });
    const first = window.locator('li.kutucuk').first();
    await first.getByText('Drag a clip here').waitFor();
    await page.locator('.kart[data-id="2"]').dragTo(first);
    await until(page, 'kutucuga_koy');
    assert.deepEqual((await calls(page, 'kutucuga_koy'))[0], { kutucuk: 40, id: 2 });
    await first.getByText('A002_C002.mov').waitFor();
    await page.waitForFunction(() => document.querySelector('li.kutucuk img.kart-kapak')?.naturalWidth > 0);
    await shot(page, 'shot-list-vlog');
    await noViolations(page);
    await page.close();
  });
});

describe('clean-up and relinking from the notices', () => {
  it('the clean-up action previews the rejected clips and moves the previewed ids to the trash', async () => {
    const page = await browser().open({
      ...clips(3),
      cleanup_preview: {
        value: {
          count: 2,
          bytes: 5_000_000,
          protected: 1,
          never_exported: 1,
          proxy_only: 0,
          kartta: 0,
          takili_degil: 1,
          takili_olmayan_birimler: ['CARD'],
          bulutlar: ['diger'],
        },
      },
      cleanup_candidate_ids: { value: [3, 1, 9] },
      rejects_move_to_trash: {
        value: { done: 2, bytes: 5_000_000, failed: 0, changed: 0, paylasilan: 0, takili_degil: 1, kartta: 0, korunan: 0, teslimde: 0 },
      },
    });
    await ready(page);
    await action(page, 'cleanup');
    const dialog = page.getByRole('dialog', { name: 'Move rejected clips to the trash' });
    await dialog.waitFor();
    await dialog.getByText('2 of 4 rejected clips (5 MB) can be moved to the trash now; the others stay where they are.').waitFor();
    await dialog.getByText('1 clip is on a disk that is not connected.').waitFor();
    assert.deepEqual(await calls(page, 'cleanup_candidate_ids'), [{ scopes: ['reject'] }]);
    assert.equal((await calls(page, 'cleanup_preview')).length, 1);
    await shot(page, 'cleanup-rejected');
    await dialog.getByRole('button', { name: 'Move 2 to the trash' }).click();
    await until(page, 'rejects_move_to_trash');
    assert.deepEqual(await calls(page, 'rejects_move_to_trash'), [{ scopes: ['reject'], ids: [3, 1, 9] }]);
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args?.anahtar === 'cleanup.moved_partial'));
    const told = (await calls(page, 'notify')).find((n) => n.anahtar === 'cleanup.moved_partial');
    assert.deepEqual(JSON.parse(told.veri), { count: 2, left: 1 });
    await noViolations(page);
    await page.close();
  });

  it('the relink action asks for a folder with its English title and tells how many were found', async () => {
    const page = await browser().open({
      ...clips(2),
      missing_count: { value: 2 },
      'plugin:dialog|open': { value: '/media/user/DISK/moved' },
      relink: { value: { missing: 2, relinked: 2, still_missing: 0, zaten_katalogda: 0 } },
    });
    await ready(page);
    await action(page, 'relink');
    await until(page, 'relink');
    assert.equal((await calls(page, 'plugin:dialog|open'))[0].options.title, 'Choose the folder that now holds the moved clips');
    assert.deepEqual((await calls(page, 'relink'))[0], { folder: '/media/user/DISK/moved' });
    // the report goes to the notification center with its key and count
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args?.anahtar === 'relink.done'));
    const told = (await calls(page, 'notify')).find((n) => n.anahtar === 'relink.done');
    assert.deepEqual(JSON.parse(told.veri), { count: 2 });
    await noViolations(page);
    await page.close();
  });
});

describe('file states', () => {
  it('are asked after a list loads and when the window gains focus, and the cards show them', async () => {
    const page = await browser().open({
      ...clips(3),
      dosya_hali: {
        value: [
          { id: 1, kayip: true, cevrimdisi: false, erisilemiyor: false },
          { id: 2, kayip: false, cevrimdisi: true, erisilemiyor: false },
          { id: 3, kayip: false, cevrimdisi: false, erisilemiyor: false },
        ],
      },
      missing_count: { seq: [{ value: 1 }, { value: 0 }] },
    });
    await ready(page);
    await until(page, 'dosya_hali');
    assert.deepEqual((await calls(page, 'dosya_hali'))[0], { ids: [1, 2, 3] });
    await page.locator('.kart[data-id="1"] .kart-dosya-hali').getByText('Missing').waitFor();
    await page.locator('.kart[data-id="2"] .kart-dosya-hali').getByText('Disk not connected').waitFor();
    assert.equal(await page.locator('.kart[data-id="3"] .kart-dosya-hali').count(), 0);
    await shot(page, 'file-states');
    const asked = (await calls(page, 'dosya_hali')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until(page, 'dosya_hali', asked + 1);
    // the tracker's event brings clip 1 back; the missing files are counted again after a short wait
    const counted = (await calls(page, 'missing_count')).length;
    await emit(page, 'dosya-hali', [{ id: 1, kayip: false, cevrimdisi: false, erisilemiyor: false }]);
    await page.locator('.kart[data-id="1"] .kart-dosya-hali').waitFor({ state: 'detached' });
    await until(page, 'missing_count', counted + 1);
    await noViolations(page);
    await page.close();
  });
});

describe('removal and reveal from the Clip menu', () => {
  const clipAction = (page, name) => page.evaluate((n) => window.dispatchEvent(new CustomEvent('corvak:klip-eylemi', { detail: n })), name);
  const rows = [
    { id: 1, name: 'A001.mov', path: '/media/user/CARD/A001.mov', state: null },
    { id: 2, name: 'A002.mov', path: '/media/user/CARD/A002.mov', state: null },
  ];

  it('removes the cursor clip, tells the count and offers to undo its group', async () => {
    const page = await browser().open({
      ...clips(2),
      list_videos: { value: rows },
      kutuphaneden_cikar: { value: { ids: [1], grup: 12 } },
    });
    await ready(page);
    await page.locator('.kart[data-id="1"]').click();
    await clipAction(page, 'kutuphaneden-cikar');
    await until(page, 'kutuphaneden_cikar');
    assert.deepEqual(await calls(page, 'kutuphaneden_cikar'), [{ ids: [1] }]);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args?.anahtar === 'removal.done'));
    const told = (await calls(page, 'notify')).find((n) => n.anahtar === 'removal.done');
    assert.deepEqual(JSON.parse(told.veri), { count: 1, grup: 12 });
    assert.equal(told.eylem, 'undo_step');
    await page.locator('.geri-al-teklifi').waitFor();
    await noViolations(page);
    await page.close();
  });

  it('reveals the cursor clip and tells a missing file by its key', async () => {
    const page = await browser().open({
      ...clips(2),
      list_videos: { value: rows },
      reveal_in_folder: { error: 'corvak:error:{"key":"error.backend.file_missing"}' },
    });
    await ready(page);
    await page.locator('.kart[data-id="2"]').click();
    await clipAction(page, 'reveal');
    await until(page, 'reveal_in_folder');
    assert.deepEqual(await calls(page, 'reveal_in_folder'), [{ path: '/media/user/CARD/A002.mov' }]);
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.command === 'notify' && c.args?.anahtar === 'error.backend.file_missing'),
    );
    await noViolations(page);
    await page.close();
  });
});
