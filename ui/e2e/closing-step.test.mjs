import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, openExportLayer as openLayer, release, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const DEST = '/media/ana/RAID/Teslim';
const PLAN = {
  items: [
    {
      file_id: 1,
      old_path: '/media/ana/CARD/A001.mov',
      dir: 'Röportaj',
      new_name: 'R_001.mov',
      size: 1_500_000_000,
      numaralandi: false,
      ek: false,
    },
  ],
  dirs: ['Röportaj'],
  total_bytes: 1_500_000_000,
  klip_sayisi: 1,
  mode: 'copy',
  duplicates: [],
  ulasilamayan: [],
  ulasilamayan_birimler: [],
  kaynakta_kalacak: 0,
  proje_klasoru: 'Trip',
};
const CLEAR = {
  gerekli: 1,
  bos: 900_000_000_000,
  ayni_disk: false,
  engeller: [],
  kalicilik: { tam_indirme: true, ezmeyen_adlandirma: true },
  paylasimli: false,
};
const TRASHED = {
  done: 2,
  bytes: 3_000_000_000,
  failed: 0,
  changed: 0,
  paylasilan: 0,
  takili_degil: 0,
  kartta: 0,
  korunan: 0,
  teslimde: 0,
};

const base = (extra = {}) => ({
  ...clips(3),
  export_scope_counts: {
    value: [
      ['folders', 1],
      ['reviewed', 1],
      ['maybe', 0],
      ['reject', 2],
      ['teslim', 4],
      ['all', 3],
    ],
  },
  all_export_ids: { arg: 'kapsam', byArg: {}, otherwise: { value: [1] } },
  list_profiles: { value: [] },
  export_preview: { value: PLAN },
  export_preflight: { value: CLEAR },
  'plugin:dialog|open': { value: DEST },
  aktarim_kaynak_kontrol: { value: { bulutta: [], yerel_sayisi: 1, tasima_onayi: [], bulutlar: [] } },
  cleanup_preview: {
    value: {
      count: 2,
      bytes: 3_000_000_000,
      protected: 0,
      never_exported: 2,
      proxy_only: 0,
      kartta: 1,
      takili_degil: 1,
      takili_olmayan_birimler: ['CARD_B'],
      bulutlar: [],
    },
  },
  rejects_trash_state: { value: { tasinabilir: 2, kartta: 1, takili_degil: 1, takili_olmayan_birimler: ['CARD_B'] } },
  cleanup_candidate_ids: { value: [5, 6] },
  export_apply: { hold: true, value: { moved: 1, kopan_birim: null } },
  rejects_move_to_trash: { value: TRASHED },
  ...extra,
});

async function startWithTrash(page, { memories = false } = {}) {
  const layer = await openLayer(page);
  const trash = layer.getByRole('region', { name: 'Rejected clips' });
  await trash.waitFor();
  await trash.getByLabel('After the delivery, move the rejected clips to the trash').check();
  if (memories) await trash.getByLabel(/First keep a small memory copy of each/).check();
  await layer.locator('[data-eylem="hedef-sec"]').click();
  await page.waitForFunction(() => !document.querySelector('[data-eylem="disa-aktar"]').disabled);
  await layer.locator('[data-eylem="disa-aktar"]').click();
  await until(page, 'export_apply');
  const [sent] = await calls(page, 'export_apply');
  await release(page, 'export_apply');
  return { layer, sent };
}

const end = (baglam, extra = {}) => ({
  sonuc: { moved: 1, verified: 1, skipped: 0, failed: 0, durduruldu: false, kopan_birim: null, dolan_hedef: null },
  baglam,
  hedef: DEST,
  proje: `${DEST}/Trip`,
  durum: 'tamamlandi',
  ...extra,
});
const toldKey = (page, key) => page.waitForFunction((k) => window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === k), key);

describe('the closing step of an export', () => {
  it('offers the trash with what can go and where the rest lies, and after a whole delivery moves the rejected clips with a receipt', async () => {
    const page = await browser().open(base());
    const layer = await openLayer(page);
    const trash = layer.getByRole('region', { name: 'Rejected clips' });
    await trash.waitFor();
    assert.match(await trash.textContent(), /2 rejected clips \(3 GB\) can go to the trash now/);
    assert.match(await trash.textContent(), /1 clip is on a memory card without a trash/);
    assert.match(await trash.textContent(), /1 clip is on a disk that is not connected: CARD_B/);
    await themeShots(page, 'closing-trash-choice');
    await page.close();

    const again = await browser().open(base());
    const { sent } = await startWithTrash(again);
    assert.deepEqual(sent.baglam.kapanis, { cop: true, ani: false });
    assert.deepEqual(sent.baglam.kapanisIdleri, [5, 6]);
    assert.deepEqual((await calls(again, 'cleanup_candidate_ids'))[0], { scopes: ['reject'] });
    await emit(again, 'disa-aktarma-bitti', end(sent.baglam));
    await until(again, 'rejects_move_to_trash');
    assert.deepEqual(await calls(again, 'rejects_move_to_trash'), [{ scopes: ['reject'], ids: [5, 6], haricKok: `${DEST}/Trip` }]);
    await toldKey(again, 'closing.trash_receipt');
    const told = (await calls(again, 'notify')).find((a) => a.anahtar === 'closing.trash_receipt');
    assert.deepEqual(JSON.parse(told.veri), { count: 2, size: '3 GB', failed: 0 });
    assert.equal((await calls(again, 'recall_ani_cop')).length, 0);
    await again.close();
  });

  it('tells a partial receipt and moves nothing after a stopped delivery or without the choice', async () => {
    const page = await browser().open(base({ rejects_move_to_trash: { value: { ...TRASHED, done: 1, bytes: 1_000_000_000, kartta: 1 } } }));
    const { sent } = await startWithTrash(page);
    await emit(page, 'disa-aktarma-bitti', end(sent.baglam, { durum: 'birakildi' }));
    await toldKey(page, 'closing.trash_skipped');
    await emit(page, 'disa-aktarma-bitti', end(sent.baglam, { sonuc: { moved: 1, kopan_birim: 'RAID' } }));
    await emit(page, 'disa-aktarma-bitti', end({ ...sent.baglam, kapanis: null }));
    await page.waitForTimeout(200);
    assert.equal((await calls(page, 'rejects_move_to_trash')).length, 0);
    await emit(page, 'disa-aktarma-bitti', end(sent.baglam));
    await toldKey(page, 'closing.trash_receipt_partial');
    const told = (await calls(page, 'notify')).find((a) => a.anahtar === 'closing.trash_receipt_partial');
    assert.deepEqual(JSON.parse(told.veri), { count: 1, size: '1 GB', failed: 1 });
    await page.close();
  });

  it('with Recall on keeps memory copies first and leaves out the clips whose copy failed', async () => {
    const page = await browser().open(
      base({
        plugin_catalog: { value: [{ id: 'recall', enabled: true }] },
        recall_ani_tahmini: { value: { adet: 2, k540: 224000, k720: 374000000, k1080: 774000 } },
        get_setting: { arg: 'key', byArg: { 'recall.ani_kalitesi': { value: '1080' } }, otherwise: { value: null } },
        recall_ani_cop: { value: { yazilan: 1, bayt: 2_000_000, haric: [6] } },
      }),
    );
    const { layer, sent } = await startWithTrash(page, { memories: true });
    assert.equal(await layer.getByLabel('Memory copy size').inputValue(), '1080');
    assert.match(await layer.locator('.kapanis-cop').textContent(), /Memory copies go to the “Memories” folder/);
    await themeShots(page, 'closing-memories');
    assert.deepEqual(sent.baglam.kapanis, { cop: true, ani: true });
    await emit(page, 'disa-aktarma-bitti', end(sent.baglam));
    await until(page, 'rejects_move_to_trash');
    assert.deepEqual(await calls(page, 'recall_ani_cop'), [{ ids: [5, 6], kok: `${DEST}/Trip`, klasor: 'Memories', kalite: '1080' }]);
    assert.deepEqual((await calls(page, 'rejects_move_to_trash'))[0].ids, [5]);
    // the size switch is stored at once
    await layer.getByLabel('Memory copy size').selectOption('540');
    await until(page, 'set_setting');
    assert.deepEqual((await calls(page, 'set_setting')).at(-1), { key: 'recall.ani_kalitesi', value: '540' });
    await page.close();
  });

  it('hands the delivered clips back to the queue after a confirmation', async () => {
    const page = await browser().open(
      base({ all_export_ids: { arg: 'kapsam', byArg: {}, otherwise: { value: [1] } }, teslimi_kuyruga_dondur: { value: 4 } }),
    );
    const layer = await openLayer(page);
    await layer.getByText('4 delivered clips').waitFor();
    await layer.getByRole('button', { name: 'Hand back to the queue' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Hand back to the queue' });
    await confirm.waitFor();
    await confirm.getByRole('button', { name: 'Hand back to the queue' }).click();
    await until(page, 'teslimi_kuyruga_dondur');
    assert.deepEqual(await calls(page, 'teslimi_kuyruga_dondur'), [{ ids: [1] }]);
    assert.deepEqual((await calls(page, 'all_export_ids')).at(-1), { kapsam: ['teslim'] });
    await toldKey(page, 'export.handback_done');
    await page.close();
  });
});
