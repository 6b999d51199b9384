import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  calls,
  clips,
  emit,
  noViolations,
  release,
  themeShots as shots,
  until,
  useBrowser,
  openExportLayer as openLayer,
} from './harness.mjs';

const browser = useBrowser();

const DEST = '/media/ana/RAID/Teslim';
const item = (id, name, dir = 'Röportaj') => ({
  file_id: id,
  old_path: `/media/ana/CARD/A00${id}.mov`,
  dir,
  new_name: name,
  size: 1_500_000_000,
  numaralandi: false,
  ek: false,
});
const plan = (names) => ({
  items: names.map((n, i) => item(i + 1, n)),
  dirs: ['Röportaj'],
  total_bytes: 3_000_000_000,
  klip_sayisi: names.length,
  mode: 'copy',
  duplicates: [],
  ulasilamayan: [],
  ulasilamayan_birimler: [],
  kaynakta_kalacak: 0,
  proje_klasoru: 'Trip',
});
const PLAN = plan(['Röportaj_20260602_001.mov', 'Röportaj_20260602_002.mov']);
const CLEAR = {
  gerekli: 3_000_000_000,
  bos: 900_000_000_000,
  ayni_disk: false,
  engeller: [],
  kalicilik: { tam_indirme: true, ezmeyen_adlandirma: true },
  paylasimli: false,
};
const base = (extra = {}) => ({
  ...clips(3),
  export_scope_counts: {
    value: [
      ['folders', 2],
      ['reviewed', 3],
      ['maybe', 1],
      ['reject', 0],
      ['teslim', 0],
      ['all', 3],
    ],
  },
  all_export_ids: { value: [1, 2] },
  list_profiles: { value: [] },
  export_preview: { value: PLAN },
  export_preflight: { value: CLEAR },
  'plugin:dialog|open': { value: DEST },
  aktarim_kaynak_kontrol: { value: { bulutta: [], yerel_sayisi: 2, tasima_onayi: [], bulutlar: [] } },
  ...extra,
});

const lastPreview = async (page) => (await calls(page, 'export_preview')).at(-1);

describe('the export layer', () => {
  it('opens on the defaults, previews the scope and applies a profile without its empty pieces', async () => {
    const page = await browser().open(
      base({
        list_profiles: {
          value: [
            {
              id: 4,
              name: 'Cameras',
              folder_tokens: '{prefix},{camera},',
              name_template: '{camera}_{sequence}',
              prefix: 'Old name',
              mode: 'copy',
            },
          ],
        },
      }),
    );
    const layer = await openLayer(page);
    await layer.locator('[data-plan-ad="Röportaj_20260602_001.mov"]').waitFor();
    assert.deepEqual((await calls(page, 'all_export_ids'))[0], { kapsam: ['folders'] });
    const first = await lastPreview(page);
    assert.match(first.rules.prefix, /^\d{4}-\d{2}-\d{2} \d{2}\.\d{2}$/);
    assert.deepEqual(
      { ...first.rules, prefix: undefined, kova_adlari: undefined },
      {
        folder_tokens: ['{collection}'],
        name_template: '{collection}_{date}_{sequence}',
        prefix: undefined,
        mode: 'copy',
        kova_adlari: undefined,
        kamera_onizlemeleri: false,
        yan_dosyalari_getir: true,
      },
    );
    assert.deepEqual(Object.keys(first.rules.kova_adlari), [
      'folders',
      'sirada',
      'vertical',
      'horizontal',
      'proxy',
      'yan_dosyalar',
      'fotograflar',
    ]);
    assert.equal(first.dest, null);
    assert.equal(await layer.locator('[data-kapsam="folders"]').textContent(), 'In folders 2');
    assert.equal(await layer.locator('summary').textContent(), 'Default');

    await layer.locator('summary').click();
    await layer.getByRole('button', { name: 'Cameras', exact: true }).click();
    // the stored layout text is not the applied one, so the button calls the result custom
    assert.equal(await layer.locator('summary').textContent(), 'Custom');
    await page.waitForFunction(
      () => window.__calls.filter((c) => c.command === 'export_preview').at(-1).args.rules.name_template === '{camera}_{sequence}',
    );
    const applied = await lastPreview(page);
    assert.deepEqual(applied.rules.folder_tokens, ['{camera}']);
    assert.equal(applied.rules.prefix, first.rules.prefix);

    // "all" asks for every bucket the scope holds
    await layer.locator('[data-kapsam="all"]').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'all_export_ids').length === 2);
    assert.deepEqual((await calls(page, 'all_export_ids'))[1], { kapsam: ['all'] });
    await page.waitForFunction(
      () => 'queued' in window.__calls.filter((c) => c.command === 'export_preview').at(-1).args.rules.kova_adlari,
    );
    await noViolations(page);
    await page.close();
  });

  it('saves the current layout under a trimmed name without bucket names and deletes a profile', async () => {
    const page = await browser().open(
      base({
        list_profiles: {
          seq: [
            { value: [] },
            {
              value: [
                {
                  id: 9,
                  name: 'Trip',
                  folder_tokens: '{collection}',
                  name_template: '{collection}_{date}_{sequence}',
                  prefix: 'x',
                  mode: 'copy',
                },
              ],
            },
            { value: [] },
          ],
        },
        save_profile: { value: null },
        delete_profile: { value: null },
      }),
    );
    const layer = await openLayer(page);
    assert.equal(await layer.locator('summary').textContent(), 'No saved profiles');
    await layer.locator('summary').click();
    await layer.getByLabel('Profile name').fill('  Trip  ');
    await layer.getByRole('button', { name: 'Save as profile' }).click();
    await until(page, 'list_profiles', 2);
    const [saved] = await calls(page, 'save_profile');
    assert.equal(saved.name, 'Trip');
    assert.deepEqual(Object.keys(saved.rules), [
      'folder_tokens',
      'name_template',
      'prefix',
      'mode',
      'kamera_onizlemeleri',
      'yan_dosyalari_getir',
    ]);
    await page.waitForFunction(() => document.querySelector('.disa-profiller summary').textContent === 'Trip');
    await layer.getByRole('button', { name: 'Delete profile Trip' }).click();
    await until(page, 'list_profiles', 3);
    assert.deepEqual(await calls(page, 'delete_profile'), [{ id: 9 }]);
    await page.close();
  });

  it('edits name chips both ways and keeps camera previews off in move mode', async () => {
    const page = await browser().open(base());
    const layer = await openLayer(page);
    const template = layer.getByLabel('File name', { exact: true });
    await template.fill('{collection}_{date}');
    await layer.locator('[data-ad-cip="{tag}"]').click();
    assert.equal(await template.inputValue(), '{collection}_{date}_{tag}');
    await layer.locator('[data-ad-cip="{tag}"]').click();
    assert.equal(await template.inputValue(), '{collection}_{date}');

    const previews = layer.getByLabel("Take the camera's own preview files");
    assert.equal(await previews.isDisabled(), true);
    await layer.getByLabel('Sort proxies, sidecar files and photos into their own folders').uncheck();
    assert.equal(await previews.isDisabled(), false);
    await layer.getByRole('radio', { name: 'Move' }).check();
    assert.equal(await previews.isDisabled(), true);
    await page.close();
  });

  it('sends one preview 300 ms after a burst of changes and drops an answer that came too late', async () => {
    const page = await browser().open(
      base({
        export_preview: { seq: [{ value: PLAN }, { value: plan(['late.mov']), delay: 1500 }, { value: plan(['newest.mov']) }] },
      }),
    );
    const layer = await openLayer(page);
    await layer.locator('[data-plan-ad="Röportaj_20260602_001.mov"]').waitFor();
    const name = layer.getByLabel('Project name');
    await name.press('End');
    await name.pressSequentially('abc', { delay: 50 });
    await until(page, 'export_preview', 2);
    const [, second] = await page.evaluate(() => window.__calls.filter((c) => c.command === 'export_preview'));
    assert.match(second.args.rules.prefix, /abc$/);
    await page.waitForTimeout(400);
    assert.equal((await calls(page, 'export_preview')).length, 2, 'three keys, one preview');
    // a newer change answers first; the slow older answer must not replace it
    await name.press('d');
    await layer.locator('[data-plan-ad="newest.mov"]').waitFor();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'export_preview')[1].end !== null);
    assert.equal(await layer.locator('[data-plan-ad="late.mov"]').count(), 0);
    assert.equal(await layer.locator('[data-plan-ad="newest.mov"]').count(), 1);
    await page.close();
  });

  it('gives up a silent destination check after ten seconds', async () => {
    const page = await browser().open(base({ export_preflight: { hold: true } }), { before: (p) => p.clock.install() });
    const layer = await openLayer(page);
    await layer.locator('[data-eylem="hedef-sec"]').click();
    await until(page, 'export_preflight');
    await page.clock.fastForward(9_000);
    assert.equal(await layer.getByRole('alert').count(), 0);
    await page.clock.fastForward(1_100);
    await layer.getByText('The destination did not answer in 10 seconds. Check that the disk is connected.').waitFor();
    assert.equal(await layer.locator('[data-eylem="disa-aktar"]').isDisabled(), true);
    await page.close();
  });

  it('shows every block with its sizes and keeps start disabled while there is one', async () => {
    const blocked = {
      ...CLEAR,
      gerekli: 3_000_000_000,
      bos: 1_200_000_000,
      engeller: ['yer_yok', 'dort_gb_siniri'],
      kalicilik: { tam_indirme: false, ezmeyen_adlandirma: true },
      paylasimli: true,
    };
    const page = await browser().open(base({ export_preflight: { seq: [{ value: blocked }, { value: CLEAR }] } }));
    const layer = await openLayer(page);
    await layer.locator('[data-eylem="hedef-sec"]').click();
    const space = layer.locator('[data-engel="yer_yok"]');
    await space.waitFor();
    assert.equal(await space.textContent(), 'Not enough space at the target: 3 GB needed, 1.2 GB free.');
    assert.equal(await layer.locator('[data-engel]').count(), 2);
    await layer.getByText('after a power loss they could be incomplete', { exact: false }).waitFor();
    await layer.getByText('The destination is a network or cloud folder', { exact: false }).waitFor();
    assert.equal(await layer.locator('[data-eylem="disa-aktar"]').isDisabled(), true);
    const [sent] = await calls(page, 'export_preflight');
    assert.equal(sent.dest, DEST);
    assert.equal(sent.dest2, null);
    assert.equal(sent.profile, sent.rules.prefix);
    await shots(page, 'export-blocked');
    // the next change is checked again and a clear answer lets the export start
    await layer.getByLabel('Project name').fill('');
    await page.waitForFunction(() => !document.querySelector('[data-eylem="disa-aktar"]').disabled);
    assert.equal((await calls(page, 'export_preflight')).at(-1).profile, 'Unnamed export');
    await page.close();
  });

  it('starts the delivery, shows the notice at once and hands the result to the project dialog', async () => {
    const page = await browser().open(
      base({
        export_apply: { hold: true, value: { moved: 2, kopan_birim: null } },
        link_ayar_oku: { value: 'resolve' },
        recent_exports: { value: [{ hedef: '/media/ana/RAID/Teslim/Trip' }] },
      }),
    );
    const layer = await openLayer(page);
    await layer.getByLabel('Project name').fill('Trip');
    await layer.getByLabel('Also copy to a backup disk').check();
    await layer.locator('[data-eylem="hedef-sec"]').click();
    const start = layer.locator('[data-eylem="disa-aktar"]');
    await page.waitForFunction(() => !document.querySelector('[data-eylem="disa-aktar"]').disabled);
    await start.click();
    await until(page, 'export_apply');
    const [sent] = await calls(page, 'export_apply');
    assert.deepEqual((await calls(page, 'aktarim_kaynak_kontrol'))[0], { secim: { tur: 'export', ids: [1, 2], tasima: false } });
    assert.deepEqual(sent.ids, [1, 2]);
    assert.equal(sent.dest, DEST);
    assert.equal(sent.dest2, null, 'the backup switch without a chosen disk sends none');
    assert.equal(sent.profile, 'Trip');
    assert.deepEqual(sent.baglam, {
      kapanis: null,
      kapanisIdleri: [],
      mode: 'copy',
      kurgu: { ids: [1, 2], dest: DEST, project: 'Trip', program: 'resolve' },
    });
    assert.deepEqual(sent.kaynakOnayi, { atlanan_yollar: [], tasima_onayi: [] });
    const notice = layer.locator('.disa-suruyor');
    assert.equal(await notice.textContent(), 'Export started: Trip → …/RAID/Teslim, 2 clips, 3 GB. Follow it in the transfers.');
    await shots(page, 'export-running');

    await release(page, 'export_apply');
    const end = {
      sonuc: { moved: 2, verified: 2, skipped: 0, failed: 0 },
      baglam: { ...sent.baglam, kurgu: null },
      hedef: DEST,
      proje: '/media/ana/RAID/Teslim/Trip',
      durum: 'tamamlandi',
    };
    await emit(page, 'disa-aktarma-bitti', end);
    const result = layer.locator('[data-sonuc="export_apply"]');
    await result.getByRole('button', { name: 'Show …/Teslim/Trip' }).waitFor();
    assert.match(await result.textContent(), /Export finished\.Delivered: 2 · verified: 2/);
    assert.equal(await page.getByRole('dialog', { name: 'Project for an editing application' }).count(), 0, 'no program, no project');
    await shots(page, 'export-result');
    await result.getByRole('button', { name: 'Show …/Teslim/Trip' }).click();
    await until(page, 'reveal_in_folder');
    assert.deepEqual((await calls(page, 'reveal_in_folder'))[0], { path: '/media/ana/RAID/Teslim/Trip' });

    // with a program the delivery goes on to the project dialog, even after the layer was closed
    await page.keyboard.press('Escape');
    await layer.waitFor({ state: 'detached' });
    await emit(page, 'disa-aktarma-bitti', { ...end, baglam: sent.baglam });
    const project = page.getByRole('dialog', { name: 'Project for an editing application' });
    await project.waitFor();
    assert.equal(await project.getByLabel('Project name').inputValue(), 'Trip');
    assert.equal(await project.locator('.link-proje-hedef').textContent(), '2 delivered clips in /media/ana/RAID/Teslim/Trip');
    await noViolations(page);
    await page.close();
  });
});
