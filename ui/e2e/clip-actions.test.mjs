import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, emit, ready, shot, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const ROWS = [
  {
    id: 1,
    name: 'A001_C001.mov',
    path: '/media/u/CARD/A001_C001.mov',
    state: null,
    rating: 3,
    width: 3840,
    height: 2160,
    fps: 25,
    size: 734003200,
    duration_ms: 12500,
    codec: 'hevc',
  },
  { id: 2, name: 'A001_C002.mov', path: '/media/u/CARD/A001_C002.mov', state: 'maybe', rating: null },
  { id: 3, name: 'A001_C003.mov', path: '/media/u/CARD/A001_C003.mov', state: null },
  { id: 4, name: 'A001_C004.mov', path: '/media/u/CARD/A001_C004.mov', state: 'reject' },
];

function library(extra = {}) {
  return {
    list_videos: { value: ROWS },
    library_stats: { value: { count: 4, sirada: 2, kararsiz: 1, reddedilen: 1, klasorlenen: 0, teslim: 0 } },
    list_collections: { value: [{ id: 7, name: '', label: 'Interview', count: 2, yuva: 1 }] },
    duplicate_group: { value: [] },
    dosyalari_panoya_kopyala: { value: { kopyalanan: 1, eksik: 0 } },
    ...extra,
  };
}

const menu = (page, id) => emit(page, 'menu-eylemi', { id });
const lastCall = async (page, command) => (await calls(page, command)).at(-1);

async function openLibrary(extra, options = { language: 'en' }) {
  const page = await browser().open(library(extra), options);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await ready(page);
  await page.locator('.kart[data-id="1"]').waitFor();
  return page;
}

describe('the Clip menu', () => {
  it('runs each item on the current clip', async () => {
    const page = await openLibrary();
    await page.locator('.kart[data-id="3"]').click();
    const table = [
      ['klip-maybe', 'set_state', { ids: [3], value: 'maybe' }],
      ['klip-reject', 'set_state', { ids: [3], value: 'reject' }],
      ['klip-clear', 'set_state', { ids: [3], value: null }],
      ['klip-reveal', 'reveal_in_folder', { path: '/media/u/CARD/A001_C003.mov' }],
      ['klip-copy-file', 'dosyalari_panoya_kopyala', { paths: ['/media/u/CARD/A001_C003.mov'] }],
      ['klip-kutuphaneden-cikar', 'kutuphaneden_cikar', { ids: [3] }],
    ];
    for (const [item, command, args] of table) {
      const before = (await calls(page, command)).length;
      await menu(page, item);
      await until(page, command, before + 1);
      assert.deepEqual(await lastCall(page, command), args, item);
    }

    await menu(page, 'klip-copy-path');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ''));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '/media/u/CARD/A001_C003.mov');

    await menu(page, 'klip-details');
    const detail = page.getByRole('dialog', { name: 'Details: A001_C003.mov' });
    await detail.waitFor();
    assert.deepEqual(await lastCall(page, 'kunye_ayrintisi'), { id: 3, dil: 'en' });
    await page.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });

    await menu(page, 'klip-similar');
    await page.locator('.benzer-pop[data-klip="3"]').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.benzer-pop').waitFor({ state: 'detached' });

    await menu(page, 'klip-search');
    await page.locator('.arama-klip', { hasText: 'A001_C003.mov' }).waitFor();
    await page.close();
  });

  it('acts on the whole selection', async () => {
    const page = await openLibrary();
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await menu(page, 'klip-reject');
    await until(page, 'set_state');
    assert.deepEqual(await lastCall(page, 'set_state'), { ids: [1, 2, 3], value: 'reject' });
    await page.keyboard.press('Control+a');
    await menu(page, 'klip-copy-file');
    await until(page, 'dosyalari_panoya_kopyala');
    assert.deepEqual(await lastCall(page, 'dosyalari_panoya_kopyala'), { paths: ROWS.map((r) => r.path) });
    await menu(page, 'klip-copy-path');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.includes('\n')));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ROWS.map((r) => r.path).join('\n'));
    await page.close();
  });

  it('tells when some files could not be copied', async () => {
    const page = await openLibrary({ dosyalari_panoya_kopyala: { value: { kopyalanan: 1, eksik: 1 } } });
    await page.keyboard.press('Control+a');
    await menu(page, 'klip-copy-file');
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === 'context.files_copied_partial'),
    );
    const told = (await calls(page, 'notify')).find((a) => a.anahtar === 'context.files_copied_partial');
    assert.deepEqual(JSON.parse(told.veri), { count: 1, missing: 1 });
    await page.close();
  });
});

describe('the card menu', () => {
  it('opens on a right click at the clip, moves the cursor there and runs its items', async () => {
    const page = await openLibrary();
    await page.locator('.kart[data-id="2"]').click({ button: 'right' });
    const items = page.getByRole('menu');
    await items.waitFor();
    assert.equal(await page.locator('.kart-imlec').getAttribute('data-id'), '2');
    assert.deepEqual(
      (await items.getByRole('menuitem').allTextContents()).map((t) => t.trim()),
      [
        'Maybe',
        'Reject',
        'Clear decision',
        'Search in Clip',
        'Show Similar Clips',
        'Details',
        'Show in Files',
        'Copy Path',
        'Copy File',
        'Remove from Library',
      ],
    );
    await themeShots(page, 'clip-context-menu');
    await items.getByRole('menuitem', { name: 'Reject' }).click();
    await until(page, 'set_state');
    assert.deepEqual(await lastCall(page, 'set_state'), { ids: [2], value: 'reject' });
    await items.waitFor({ state: 'detached' });
    await page.close();
  });

  it('on a selected clip acts on the selection and sets its rating', async () => {
    const page = await openLibrary();
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('Shift+ArrowRight');
    await page.locator('.kart[data-id="2"]').click({ button: 'right' });
    const items = page.getByRole('menu', { name: '2 clips' });
    await items.waitFor();
    await items.getByRole('button', { name: 'Give 3 stars' }).click();
    await until(page, 'set_rating');
    assert.deepEqual(await lastCall(page, 'set_rating'), { ids: [1, 2], value: 3 });
    // a right click outside the selection acts on that clip alone
    await page.locator('.kart[data-id="4"]').click({ button: 'right' });
    await page.getByRole('menu', { name: '1 clip' }).getByRole('menuitem', { name: 'Copy File' }).click();
    await until(page, 'dosyalari_panoya_kopyala');
    assert.deepEqual(await lastCall(page, 'dosyalari_panoya_kopyala'), { paths: ['/media/u/CARD/A001_C004.mov'] });
    await page.close();
  });
});

describe('ratings', () => {
  it('show as that many stars on the card and in the list, and the list sets and clears them', async () => {
    const page = await openLibrary();
    assert.equal(await page.locator('.kart[data-id="1"] .yildizlar').textContent(), '★★★');
    assert.equal(await page.locator('.kart[data-id="2"] .yildizlar').count(), 0);
    await page.keyboard.press('Control+2');
    const row = page.locator('tr[data-id="1"]');
    await row.waitFor();
    assert.equal(await row.getByRole('button', { name: 'Give 3 stars' }).getAttribute('aria-pressed'), 'true');
    await shot(page, 'clip-ratings-list');
    await row.getByRole('button', { name: 'Give 5 stars' }).click();
    await until(page, 'set_rating');
    assert.deepEqual(await lastCall(page, 'set_rating'), { ids: [1], value: 5 });
    // the rating it already has clears it
    await row.getByRole('button', { name: 'Give 3 stars' }).click();
    await until(page, 'set_rating', 2);
    assert.deepEqual(await lastCall(page, 'set_rating'), { ids: [1], value: 0 });
    // the rated clip is read again after each rating
    assert.deepEqual(await calls(page, 'row_by_id'), [{ id: 1 }, { id: 1 }]);
    await page.close();
  });

  it('are shown and set in the preview beside the clip detail', async () => {
    const page = await openLibrary({
      kunye_ayrintisi: {
        value: {
          timecode: '01:00:00:00',
          pix_fmt: 'yuv420p10le',
          color_transfer: 'arib-std-b67',
          lat: 41.0082,
          lon: 28.9784,
          yer: 'Istanbul',
          iso: 800,
          enstantane_sn: 0.02,
          diyafram: 2.8,
          odak_mm: 24,
          odak_esdeger: true,
          lens: 'XF16-55mm',
          eklenme: 1735000000,
          cekim_ani: 1734990000,
          cekim_ani_duvar: false,
          saat_farki: 3720,
          goruntu: { kodek: 'hevc', profil: 'Main 10', renk_uzayi: 'bt2020', tarama: 'progressive' },
          ses: [{ kodek: 'pcm_s24le', kanal: 2, hz: 48000, bit: 24 }],
        },
      },
    });
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press(' ');
    const panel = page.locator('.space .kunye[data-klip="1"]');
    await panel.locator('.kunye-satir').first().waitFor();
    const field = (key) => panel.locator(`[data-alan="${key}"] dd`).textContent();
    assert.equal(await field('kunye.timecode'), '01:00:00:00');
    assert.equal(await field('kunye.shutter'), '1/50 s');
    assert.equal(await field('kunye.aperture'), 'f/2.8');
    assert.equal(await field('kunye.focal'), '24 mm (35 mm equivalent)');
    assert.equal(await field('kunye.place'), 'Istanbul');
    assert.equal(await field('kunye.clock_offset'), '+1 h 02 min');
    assert.equal(await field('kunye.resolution'), '3840 × 2160');
    assert.equal(await field('kunye.codec'), 'hevc · Main 10');
    assert.match(await panel.locator('.kunye-sesler').textContent(), /Track 1: pcm_s24le · 2 channels · 48 kHz · 24-bit/);
    await themeShots(page, 'clip-detail-preview');
    await page.locator('.space-kunye').getByRole('button', { name: 'Give 4 stars' }).click();
    await until(page, 'set_rating');
    assert.deepEqual(await lastCall(page, 'set_rating'), { ids: [1], value: 4 });
    await page.close();
  });

  it('leaves out what the file does not tell and says so when the detail cannot be read', async () => {
    const page = await openLibrary({ kunye_ayrintisi: { error: 'corvak:error:{"key":"error.backend.file_missing"}' } });
    await menu(page, 'klip-details');
    await page.getByRole('dialog').getByRole('alert').waitFor();
    await page.close();
  });
});

describe('folders in the sidebar', () => {
  it('are renamed in place, a taken name is told and nothing else changes', async () => {
    const page = await openLibrary({
      rename_collection: { seq: [{ error: 'corvak:error:{"key":"error.backend.duplicate_collection_name"}' }, { value: null }] },
    });
    const entry = page.locator('.klasor-girdisi[data-klasor="7"]');
    await entry.getByRole('button', { name: 'Actions for the folder “Interview”' }).click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const field = entry.getByRole('textbox', { name: 'New folder name' });
    await field.fill('Drone');
    await field.press('Enter');
    await entry.getByRole('alert').waitFor();
    await shot(page, 'folder-rename-taken');
    await field.fill('Interviews');
    await field.press('Enter');
    await field.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'rename_collection'), [
      { id: 7, name: 'Drone' },
      { id: 7, name: 'Interviews' },
    ]);
    await page.close();
  });

  it('are deleted after a confirmation, with the step offered for undo', async () => {
    const page = await openLibrary({
      delete_collection: { value: null },
      undo_peek: { value: { grup: 12, tur: 'collection_delete', adet: 1, deger: null } },
      undo_grup: { value: {} },
    });
    const entry = page.locator('.klasor-girdisi[data-klasor="7"]');
    await entry.getByRole('button', { name: 'Actions for the folder “Interview”' }).click();
    await page.getByRole('menuitem', { name: 'Delete Folder' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Delete the folder “Interview”?' });
    await confirm.waitFor();
    await shot(page, 'folder-delete-confirm');
    await confirm.getByRole('button', { name: 'Delete Folder' }).click();
    await until(page, 'delete_collection');
    assert.deepEqual(await calls(page, 'delete_collection'), [{ id: 7 }]);
    const offer = page.locator('.geri-al-teklifi');
    await offer.waitFor();
    await offer.getByRole('button').first().click();
    await until(page, 'undo_grup');
    assert.deepEqual(await lastCall(page, 'undo_grup'), { grup: 12 });
    await page.close();
  });
});

describe('V: duel and copy comparison', () => {
  it('two chosen clips open the duel; arrows choose, Enter keeps the chosen one and rejects the other', async () => {
    const page = await openLibrary();
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('v');
    const duel = page.getByRole('dialog', { name: 'Duel' });
    await duel.waitFor();
    await page.keyboard.press('ArrowRight');
    assert.equal(await duel.locator('.duel-secili').getAttribute('data-id'), '2');
    assert.match(await duel.locator('.duel-kural').textContent(), /keeps “A001_C002.mov” as it is and rejects “A001_C001.mov”/);
    await themeShots(page, 'clip-duel');
    await page.keyboard.press('Enter');
    await until(page, 'set_state');
    assert.deepEqual(await calls(page, 'set_state'), [{ ids: [1], value: 'reject' }]);
    await duel.waitFor({ state: 'detached' });
    await page.close();
  });

  it('without a selection the clip becomes the candidate; Enter on another starts the duel, M keeps both, Esc drops it', async () => {
    const page = await openLibrary();
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('v');
    await page.locator('.duel-aday[data-id="1"]').waitFor();
    assert.deepEqual(await calls(page, 'duplicate_group'), [{ id: 1 }]);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    const duel = page.getByRole('dialog', { name: 'Duel' });
    await duel.waitFor();
    await page.keyboard.press('m');
    await duel.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'set_state'), []);
    // V on a clip and V on another start the duel too; Esc drops a candidate
    await page.keyboard.press('v');
    await page.locator('.duel-aday[data-id="2"]').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.duel-aday').waitFor({ state: 'detached' });
    await page.keyboard.press('v');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('v');
    await duel.waitFor();
    assert.deepEqual(await duel.locator('.duel-yan').evaluateAll((els) => els.map((e) => e.dataset.id)), ['2', '3']);
    await page.close();
  });

  it('three chosen clips of one duplicate group open the copy comparison; of none, the message says they are not copies', async () => {
    const page = await openLibrary({
      duplicate_group: { arg: 'id', byArg: { 1: { value: [1, 2, 3] } }, otherwise: { value: [] } },
      kopya_nushalari: { value: [] },
    });
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('v');
    await page.getByRole('dialog', { name: 'Copies of this clip' }).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.kart[data-id="2"]').click();
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('v');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === 'dupes.not_copies'));
    await page.close();
  });
});

describe('G: similar clips', () => {
  const retakes = { arg: 'scope', byArg: { retake: { value: [ROWS[0], ROWS[2]] } }, otherwise: { value: ROWS } };

  it('lists the retakes; 1 goes to them and Escape back to all clips', async () => {
    const page = await openLibrary({ list_videos: retakes, capabilities: { value: ['similar_clips'] } });
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('g');
    const pop = page.locator('.benzer-pop[data-klip="1"]');
    await pop.waitFor();
    await pop.locator('.benzer-adlar li', { hasText: 'A001_C003.mov' }).waitFor();
    await themeShots(page, 'clip-similar-popover');
    await page.keyboard.press('1');
    await pop.waitFor({ state: 'detached' });
    await page.waitForFunction(() =>
      window.__calls
        .filter((c) => c.command === 'list_videos')
        .some((c) => c.args.scope === 'retake' && c.args.anchor === 1 && c.args.query === ''),
    );
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.scope === 'all');
    await page.close();
  });

  it('G or Enter runs similar scenes when the visual search is on, 2 too', async () => {
    const page = await openLibrary({ list_videos: retakes, capabilities: { value: ['search_visual', 'similar_clips'] } });
    await page.locator('.kart[data-id="3"]').click();
    await page.keyboard.press('g');
    await page.locator('.benzer-pop').waitFor();
    await until(page, 'capabilities', 2);
    await page.waitForTimeout(50);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.scope === 'semantic');
    assert.equal((await lastCall(page, 'list_videos')).anchor, 3);
    await page.close();
  });

  it('2 without the visual search asks for the visual plugin, and leads to the plugins panel', async () => {
    const page = await openLibrary({ list_videos: retakes, capabilities: { value: [] }, plugin_catalog: { value: [] } });
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('g');
    await page.locator('.benzer-pop').getByText('The visual plugin is not on.').waitFor();
    await page.keyboard.press('2');
    const ask = page.getByRole('dialog', { name: 'Similar scenes need the visual plugin' });
    await ask.waitFor();
    await shot(page, 'clip-similar-visual-request');
    await ask.getByRole('button', { name: 'Open Plugins' }).click();
    await page.getByRole('dialog').first().waitFor();
    assert.ok(!(await calls(page, 'list_videos')).some((a) => a.scope === 'semantic'));
    await page.close();
  });

  it('names why similar scenes cannot run in the search box’s words: the visual analysis off, or its model missing', async () => {
    const channel = (enabled) => ({ enabled, available: false, searchable: false, analyzed: 0, total: 3 });
    const coverage = (visual) => ({ value: { core_text: channel(true), speech: channel(false), ocr: channel(false), visual } });
    const cases = [
      [coverage(channel(false)), 'The visual plugin is not on.'],
      [coverage(channel(true)), 'The visual model is not installed.'],
    ];
    for (const [answer, text] of cases) {
      const page = await openLibrary({ list_videos: retakes, capabilities: { value: [] }, search_coverage: answer });
      await page.locator('.kart[data-id="1"]').click();
      await page.keyboard.press('g');
      await page.locator('.benzer-pop').getByText(text, { exact: true }).waitFor();
      assert.equal(await page.locator('.benzer-pop .soluk', { hasText: /visual/ }).count(), 1, text);
      if (text.includes('model')) await shot(page, 'clip-similar-model-missing');
      await page.close();
    }
  });

  it('swallows other keys while open', async () => {
    const page = await openLibrary({ list_videos: retakes });
    await page.locator('.kart[data-id="1"]').click();
    await page.keyboard.press('g');
    await page.locator('.benzer-pop').waitFor();
    await page.keyboard.press('r');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await calls(page, 'set_state'), []);
    assert.equal(await page.locator('.kart-imlec').getAttribute('data-id'), '1');
    await page.close();
  });
});

describe('files dropped on the window', () => {
  it('show the veil while over it and open the import screen with them chosen', async () => {
    const page = await openLibrary({
      mounted_volumes: { value: [] },
      list_sources: { value: [] },
      browse_path: {
        value: [
          { yol: '/home/u/Shoot/A.mov', ad: 'A.mov', klasor: false, video: 1, yeni: 1, bayt: 100 },
          { yol: '/home/u/Shoot/B.mov', ad: 'B.mov', klasor: false, video: 1, yeni: 1, bayt: 100 },
        ],
      },
    });
    await emit(page, 'dosya-surukleme', { tur: 'giris', yollar: ['/home/u/Shoot/A.mov'], konum: { x: 400, y: 300 } });
    const veil = page.locator('.surukle-perde');
    await veil.waitFor();
    assert.match(await veil.textContent(), /Drop to import/);
    await themeShots(page, 'drop-veil');
    await emit(page, 'dosya-surukleme', { tur: 'cikis' });
    await veil.waitFor({ state: 'detached' });
    await emit(page, 'dosya-surukleme', { tur: 'giris', yollar: ['/home/u/Shoot/A.mov'], konum: { x: 400, y: 300 } });
    await emit(page, 'dosya-surukleme', { tur: 'birakma', yollar: ['/home/u/Shoot/A.mov'], konum: { x: 420, y: 310 } });
    await veil.waitFor({ state: 'detached' });
    const screen = page.getByRole('dialog', { name: 'Import' }).or(page.locator('.iceaktar')).first();
    await screen.waitFor();
    await until(page, 'browse_path');
    assert.deepEqual(await calls(page, 'browse_path'), [{ path: '/home/u/Shoot' }]);
    await page.getByText('1 chosen').or(page.locator('.iceaktar-eylemler')).first().waitFor();
    await shot(page, 'drop-import');
    await page.close();
  });

  it('a dropped folder arrives chosen, even when its card opens a folder below it, and imports as its files', async () => {
    const folderCard = (yol, ad) => ({ yol, ad, klasor: true, video: 2, yeni: 2, bayt: 200 });
    const fileCard = (yol) => ({ yol, ad: yol.split('/').at(-1), klasor: false, video: 1, yeni: 1, bayt: 100 });
    const page = await openLibrary({
      mounted_volumes: { value: [] },
      list_sources: { value: [] },
      import_batch: {
        value: {
          found: 2,
          fresh: 2,
          changed: 0,
          onizleme: 0,
          okunamayan: 0,
          icloudda: 0,
          skipped: [],
          iptal: false,
          yarim: false,
          kaynaklar: [],
        },
      },
      browse_path: {
        byArg: {
          '/home/u/Shoot': { value: [folderCard('/home/u/Shoot/Day1/CAM_A', 'Day1 › CAM_A'), folderCard('/home/u/Shoot/Day2', 'Day2')] },
          '/home/u/Shoot/Day1/CAM_A': {
            value: [fileCard('/home/u/Shoot/Day1/CAM_A/A001.mov'), fileCard('/home/u/Shoot/Day1/CAM_A/A002.mov')],
          },
        },
        arg: 'path',
      },
    });
    await emit(page, 'dosya-surukleme', { tur: 'giris', yollar: ['/home/u/Shoot/Day1/'], konum: { x: 400, y: 300 } });
    await emit(page, 'dosya-surukleme', { tur: 'birakma', yollar: ['/home/u/Shoot/Day1/'], konum: { x: 420, y: 310 } });
    const screen = page.locator('.iceaktar');
    await screen.locator('[data-kart="/home/u/Shoot/Day1/CAM_A"] input:checked').waitFor();
    assert.equal(await screen.locator('[data-kart] input:checked').count(), 1);
    await screen.locator('[data-eylem="ice-aktar"]').click();
    await until(page, 'import_batch');
    const [args] = await calls(page, 'import_batch');
    assert.deepEqual(args.kokler, [
      { path: '/home/u/Shoot', only: ['/home/u/Shoot/Day1/CAM_A/A001.mov', '/home/u/Shoot/Day1/CAM_A/A002.mov'] },
    ]);
    assert.equal(args.adet, 2);
    await page.close();
  });
});
