import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, release, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const ENABLES = { speech: ['search_speech'], visual: ['search_visual', 'similar_clips', 'match_moment'], text: ['search_text'] };

/** A built-in entry as a fresh installation answers it: no models, go off. */
function builtin(id, over = {}) {
  const models = id === 'speech' || id === 'visual';
  const sense = models || id === 'text';
  return {
    id,
    name: `plugin.${id}.name`,
    kind: 'builtin',
    enables: ENABLES[id] ?? [],
    scopes: [],
    needs: [],
    installed: true,
    enabled: id !== 'go',
    runnable: false,
    has_command: false,
    has_models: models,
    has_model_choice: false,
    model_required: models,
    model_ready: !models,
    model_selected: false,
    model_file_present: false,
    model_status: models ? 'missing' : 'none',
    runtime_available: !models,
    ...(id === 'speech' ? { download_mb: 1750 } : id === 'visual' ? { download_mb: 1000 } : {}),
    ...(sense ? { sense_model_ready: false, sense_download_mb: 3238 } : {}),
    ...over,
  };
}
const BUILTINS = ['speech', 'visual', 'text', 'recall', 'link', 'go', 'proof'];
const fresh = (over = {}) => BUILTINS.map((id) => builtin(id, over[id]));

function external(over = {}) {
  return {
    id: 'demo',
    name: 'Demo etiketleyici',
    version: '1.2.0',
    kind: 'external',
    enables: ['tags'],
    scopes: ['selection'],
    needs: ['frames'],
    installed: true,
    enabled: true,
    description: 'Kliplere etiket önerir.',
    author: 'Ada Lovelace',
    runnable: false,
    has_command: true,
    has_models: true,
    has_model_choice: true,
    model_required: true,
    model_ready: false,
    model_selected: false,
    model_file_present: false,
    model_status: 'missing',
    runtime_available: true,
    reason: 'Bu eklenti için bir model seçip indirmen gerekiyor.',
    ...over,
  };
}
const option = (id, label, over = {}) => ({
  id,
  label,
  size_mb: id === 'small' ? 400 : 1600,
  ram_gb: id === 'small' ? 2 : 8,
  does: ['tags'],
  installed: false,
  selected: false,
  downloadable: true,
  ...over,
});

const STATUS = [
  {
    id: 'speech',
    name: 'Konuşma araması',
    purpose: 'p',
    engine: true,
    model: false,
    ready: false,
    hint: "1750 MB'lık model gerekiyor.",
    produced: 0,
    enables: ['search_speech'],
  },
  {
    id: 'visual',
    name: 'Görüntü araması',
    purpose: 'p',
    engine: true,
    model: true,
    ready: true,
    hint: null,
    produced: 12,
    enables: ENABLES.visual,
  },
];

const openPanel = async (page, title = 'Plugins') => {
  await page.getByRole('button', { name: title, exact: true }).click();
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  await page.waitForSelector('.eklenti-satir');
  return dialog;
};
const rowOf = (dialog, id) => dialog.locator(`.eklenti-satir[data-plugin="${id}"]`);
const setAnswer = (page, command, answer) => page.evaluate(([c, a]) => (window.__FAKE__.answers[c] = a), [command, answer]);

describe('the plugins panel', () => {
  it('lists the seven built-ins in order and sends each switch to its command', async () => {
    const page = await browser().open({ plugin_catalog: { value: fresh() }, plugins_status: { value: STATUS } }, { language: 'en' });
    await ready(page);
    const dialog = await openPanel(page);
    const names = await dialog.locator('.eklenti-ad').allTextContents();
    assert.deepEqual(names, ['Speech', 'Visual analysis', 'Text recognition', 'Recall', 'Editing link', 'Corvak Go', 'Delivery proof']);
    const go = rowOf(dialog, 'go').getByRole('switch');
    assert.equal(await go.isDisabled(), true);
    assert.equal(await go.isChecked(), false);
    assert.equal(await rowOf(dialog, 'go').getByText('Coming soon').count(), 1);
    assert.equal(await rowOf(dialog, 'speech').locator('.eklenti-durum').textContent(), 'Model missing');
    // the missing model is named in the interface language, never by the logic's own hint
    assert.equal(
      await rowOf(dialog, 'speech').locator('.eklenti-motor').textContent(),
      'Speech model (1.8 GB) is not installed yet.Files with results: 0To download: 1.8 GB',
    );
    assert.equal(await rowOf(dialog, 'visual').locator('.eklenti-motor').textContent(), 'Files with results: 12To download: 1 GB');
    assert.equal(
      await rowOf(dialog, 'visual').locator('.eklenti-saglar').textContent(),
      'Provides: Visual search, Similar clips, Moment matching',
    );
    assert.equal(await rowOf(dialog, 'recall').locator('.eklenti-motor').count(), 0);
    await themeShots(page, 'plugins-fresh');

    // recall off: its own switch; then the panel and the page's features read the catalogue again
    const before = (await calls(page, 'plugin_catalog')).length;
    await setAnswer(page, 'plugin_catalog', { value: fresh({ recall: { enabled: false } }) });
    await rowOf(dialog, 'recall').getByRole('switch').click();
    await until(page, 'plugin_catalog', before + 2);
    assert.deepEqual(await calls(page, 'set_plugin_enabled'), [{ id: 'recall', on: false }]);
    await page.waitForFunction(() => !document.querySelector('.eklenti-satir[data-plugin="recall"] [role="switch"]').checked);

    // the three sense plugins share one switch
    await rowOf(dialog, 'text').getByRole('switch').click();
    await until(page, 'set_sense_enabled');
    assert.deepEqual(await calls(page, 'set_sense_enabled'), [{ on: false }]);
    assert.deepEqual(await calls(page, 'set_plugin_enabled'), [{ id: 'recall', on: false }]);
    await noViolations(page);
    await page.close();
  });

  it('writes every size on the panel one way, in every language', async () => {
    const cases = [
      { language: 'ja', title: 'プラグイン', sizes: ['1.8 GB', '1.8 GB', '1 GB', '400 MB', '2 GB', '1.6 GB', '8 GB'] },
      { language: 'de', title: 'Plug-ins', sizes: ['1,8 GB', '1,8 GB', '1 GB', '400 MB', '2 GB', '1,6 GB', '8 GB'] },
    ];
    for (const c of cases) {
      const page = await browser().open(
        {
          plugin_catalog: { value: [...fresh(), external()] },
          plugins_status: { value: STATUS },
          plugin_models: { value: [option('small', 'S'), option('large', 'L')] },
        },
        { language: c.language },
      );
      await ready(page);
      const dialog = await openPanel(page, c.title);
      await dialog.locator('.eklenti-model[data-model="large"]').waitFor();
      const rows = ['speech', 'visual', 'demo'].map((id) => rowOf(dialog, id).locator('.eklenti-motor, .eklenti-model-olcu'));
      const text = (await Promise.all(rows.map((r) => r.allTextContents()))).flat().join(' ');
      assert.deepEqual(text.match(/\d[\d.,]*\s*(?:[KMGT]?B|[kMGT]o)\b/g), c.sizes, `${c.language}: ${text}`);
    }
  });

  it('chooses, downloads, pauses and removes a model of an installed plugin', async () => {
    const page = await browser().open(
      {
        plugin_catalog: { value: [...fresh(), external()] },
        plugins_status: { value: STATUS },
        plugin_models: { value: [option('small', 'Küçük'), option('large', 'Büyük')] },
        plugin_download_model: { value: null, hold: true },
      },
      { language: 'tr' },
    );
    await ready(page);
    const dialog = await openPanel(page, 'Eklentiler');
    const row = rowOf(dialog, 'demo');
    assert.equal(await row.locator('.eklenti-ad').textContent(), 'Demo etiketleyici');
    assert.equal(await row.locator('.eklenti-imza').textContent(), 'sürüm 1.2.0 · yazan: Ada Lovelace');
    assert.equal(await row.locator('.eklenti-neden').textContent(), 'Bu eklenti için bir model seçip indirmen gerekiyor.');
    assert.equal(await row.getByRole('switch').count(), 0);
    assert.deepEqual(await calls(page, 'plugin_models'), [{ id: 'demo' }]);
    const small = row.locator('.eklenti-model[data-model="small"]');
    assert.equal(await small.locator('.eklenti-model-olcu').textContent(), '400 MB · 2 GB bellek');

    await setAnswer(page, 'plugin_models', { value: [option('small', 'Küçük', { selected: true }), option('large', 'Büyük')] });
    await small.getByRole('button', { name: 'Seç' }).click();
    await small.getByText('Seçili').waitFor();
    assert.deepEqual(await calls(page, 'plugin_select_model'), [{ id: 'demo', model: 'small' }]);

    await small.getByRole('button', { name: 'İndir' }).click();
    await until(page, 'plugin_download_model');
    assert.deepEqual(await calls(page, 'plugin_download_model'), [{ id: 'demo', model: 'small' }]);
    await small.getByText('İniyor: %0').waitFor();
    // another plugin's download and a built-in download leave this row alone
    await emit(page, 'progress', { phase: 'model_download', current: 'plugin:other:small', done: 90, total: 100 });
    await emit(page, 'progress', { phase: 'model_download', current: 'speech', done: 90, total: 100 });
    await emit(page, 'progress', { phase: 'model_download', current: 'plugin:demo:small', done: 50, total: 100 });
    await small.getByText('İniyor: %50').waitFor();
    assert.equal(await small.locator('progress').getAttribute('value'), '50');
    await themeShots(page, 'plugins-downloading');
    await small.getByRole('button', { name: 'Duraklat' }).click();
    await until(page, 'pause_download');
    assert.deepEqual(await calls(page, 'pause_download'), [{ id: 'plugin:demo:small' }]);

    // the transfer ends: the catalogue and the options now say the model is in place
    await emit(page, 'progress', { phase: 'model_download', current: 'plugin:demo:small', done: 100, total: 100 });
    await small.getByText('İniyor: %100').waitFor();
    await setAnswer(page, 'plugin_catalog', {
      value: [
        ...fresh(),
        external({
          runnable: true,
          model_ready: true,
          model_selected: true,
          model_file_present: true,
          model_status: 'ready',
          reason: undefined,
          selected_model: 'small',
        }),
      ],
    });
    await setAnswer(page, 'plugin_models', {
      value: [option('small', 'Küçük', { selected: true, installed: true }), option('large', 'Büyük')],
    });
    await release(page, 'plugin_download_model');
    await small.getByText('İndirildi').waitFor();
    await page.waitForFunction(() => document.querySelector('.eklenti-satir[data-plugin="demo"] .eklenti-durum').textContent === 'Hazır');
    assert.equal(await row.locator('.eklenti-neden').count(), 0);
    assert.equal(await small.locator('progress').count(), 0);
    await themeShots(page, 'plugins-ready');

    await small.getByRole('button', { name: 'Modeli sil' }).click();
    await until(page, 'plugin_remove_model');
    assert.deepEqual(await calls(page, 'plugin_remove_model'), [{ id: 'demo', model: 'small' }]);
    await noViolations(page);
    await page.close();
  });

  it('shows failures translated or as they stand, and plugin texts never as markup', async () => {
    const page = await browser().open(
      {
        plugin_catalog: { value: [...fresh(), external({ name: '<img src=x id=injected>', reason: '<b>kalın</b>' })] },
        plugins_status: { value: STATUS },
        plugin_models: { value: [] },
        set_plugin_enabled: { error: 'corvak:error:{"key":"error.plugin.unknown"}' },
        plugin_reveal_folder: { error: 'Eklenti kurulu değil.' },
        uninstall_plugin: { value: null },
        plugin_history: { value: [] },
      },
      { language: 'tr' },
    );
    await ready(page);
    const dialog = await openPanel(page, 'Eklentiler');
    const row = rowOf(dialog, 'demo');
    assert.equal(await row.locator('.eklenti-ad').textContent(), '<img src=x id=injected>');
    assert.equal(await row.locator('.eklenti-neden').textContent(), '<b>kalın</b>');
    assert.equal(await page.locator('#injected, .eklenti-neden b').count(), 0);

    await rowOf(dialog, 'proof').getByRole('switch').click();
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.getByRole('alert').textContent(), 'Eklenti başarısız oldu.');
    // the answer after the failure still draws the stored state
    assert.equal(await rowOf(dialog, 'proof').getByRole('switch').isChecked(), true);

    await row.getByRole('button', { name: 'Klasörü göster' }).click();
    await page.waitForFunction(() => document.querySelector('.eklentiler [role="alert"]')?.textContent === 'Eklenti kurulu değil.');
    assert.deepEqual(await calls(page, 'plugin_reveal_folder'), [{ id: 'demo' }]);

    await setAnswer(page, 'plugin_catalog', { value: fresh() });
    await row.getByRole('button', { name: 'Kaldır' }).click();
    const confirm = page.getByRole('alertdialog');
    await confirm.waitFor();
    assert.equal(await confirm.getByRole('heading').textContent(), '<img src=x id=injected> kaldırılsın mı?');
    await confirm.getByRole('button', { name: 'Kaldır' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'uninstall_plugin'), [{ id: 'demo' }]);
    await rowOf(dialog, 'demo').waitFor({ state: 'detached' });
    assert.equal(await dialog.locator('.eklenti-satir').count(), 7);
    // without applied runs the section is left out
    assert.equal(await dialog.locator('.eklenti-gecmis').count(), 0);
    await noViolations(page);
    await page.close();
  });

  it('runs a plugin on the chosen clips, applies one proposal and undoes the run from the history', async () => {
    const proposals = [
      { clip: 1, name: 'A001_C001.mov', kind: 'tag', value: 'plaj', kanit: 'kum ve deniz 0.91' },
      { clip: 2, name: 'A002_C002.mov', kind: 'tag', value: 'gün batımı', previous: null, kanit: 'turuncu gökyüzü 0.84' },
    ];
    const RUN = {
      message: 'İki klibe baktım.',
      clips: 2,
      tags: 0,
      collections: 0,
      notes: 0,
      ratings: 0,
      titles: 0,
      findings: 0,
      run_id: null,
      proposals,
      issues: [
        { clip: 9, name: 'A009_C009.mov', message: 'corvak:error:{"key":"error.backend.plugin_clip_missing"}' },
        { clip: 2, name: 'A002_C002.mov', message: '<b>ses yok</b>' },
      ],
      cancelled: false,
      cikti_dizini: '/d/eklenti-ciktilari/demo/1',
    };
    const APPLIED = { ...RUN, message: null, clips: 1, tags: 1, run_id: 7, proposals: [], issues: [], cikti_dizini: null };
    const HISTORY = [
      { id: 7, plugin: 'demo', name: 'Demo etiketleyici', created_at: 1765000000, clips: 1, message: null, undone_at: null },
    ];
    const page = await browser().open(
      {
        ...clips(2),
        plugin_catalog: {
          value: [...fresh(), external({ runnable: true, model_status: 'ready', reason: undefined, scopes: ['selected', 'archive'] })],
        },
        plugins_status: { value: STATUS },
        plugin_models: { value: [option('small', 'Küçük', { selected: true, installed: true })] },
        plugin_run: { value: RUN, hold: true },
        plugin_apply: { value: APPLIED },
        plugin_history: { value: [] },
        plugin_undo: { value: 1 },
      },
      { language: 'tr' },
    );
    await ready(page);
    await page.keyboard.press('Control+a');
    assert.equal(await page.locator('.kart[aria-pressed="true"]').count(), 2);
    const dialog = await openPanel(page, 'Eklentiler');
    await rowOf(dialog, 'demo').getByRole('button', { name: 'Çalıştır' }).click();
    const run = page.getByRole('dialog', { name: 'Demo etiketleyici çalıştır' });
    await run.waitFor();
    assert.equal(await run.getByLabel('Seçili klipler (2)').isChecked(), true);
    await run.getByLabel('Not').uncheck();
    await run.getByRole('button', { name: 'Başlat' }).click();
    await until(page, 'plugin_run');
    assert.deepEqual(await calls(page, 'plugin_run'), [
      { id: 'demo', ids: [1, 2], proposalKinds: ['tag', 'title', 'rating', 'finding', 'collection'] },
    ]);
    await run.getByRole('button', { name: 'Durdur' }).click();
    await until(page, 'plugin_cancel');
    assert.deepEqual(await calls(page, 'plugin_cancel'), [{ id: 'demo' }]);
    await release(page, 'plugin_run');

    await run.locator('.eklenti-oneri-klip').nth(1).waitFor();
    const groups = await run
      .locator('.eklenti-oneri-klip')
      .evaluateAll((all) =>
        all.map((g) => [
          g.querySelector('.eklenti-oneri-ad').textContent,
          ...[...g.querySelectorAll('.eklenti-oneri')].map((o) => o.innerText.replace(/\s+/g, ' ').trim()),
        ]),
      );
    assert.deepEqual(groups, [
      ['A001_C001.mov', 'Etiket plaj kum ve deniz 0.91'],
      ['A002_C002.mov', 'Etiket gün batımı turuncu gökyüzü 0.84'],
    ]);
    assert.equal(await run.locator('.eklenti-mesaj').textContent(), 'İki klibe baktım.');
    // a gone clip's message key is translated, the plugin's own text stands as text
    assert.deepEqual(await run.locator('.eklenti-sorunlar li').allTextContents(), [
      'A009_C009.mov: Eklentinin klibi bulunamadı.',
      'A002_C002.mov: <b>ses yok</b>',
    ]);
    assert.equal(await run.locator('.eklenti-cikti span').textContent(), 'Eklentinin çıktıları: /d/eklenti-ciktilari/demo/1');
    await themeShots(page, 'plugins-proposals');
    await run.locator('.eklenti-oneri-klip[data-clip="2"] input').uncheck();
    await setAnswer(page, 'plugin_history', { value: HISTORY });
    await run.getByRole('button', { name: 'Seçilenleri uygula (1)' }).click();
    await until(page, 'plugin_apply');
    assert.deepEqual(await calls(page, 'plugin_apply'), [{ id: 'demo', items: [proposals[0]] }]);
    await run.getByRole('status').waitFor();
    assert.equal(await run.getByRole('status').textContent(), 'Uygulandı: 1 etiket (klip: 1). Eklenti geçmişinden geri alabilirsin.');
    await run.getByRole('button', { name: 'Tamam' }).click();
    await run.waitFor({ state: 'detached' });

    const history = dialog.locator('.eklenti-gecmis-satir[data-run="7"]');
    await history.waitFor();
    assert.equal(await history.locator('.eklenti-gecmis-ad').textContent(), 'Demo etiketleyici');
    await setAnswer(page, 'plugin_history', { value: [{ ...HISTORY[0], undone_at: 1765003600 }] });
    await history.getByRole('button', { name: 'Geri al' }).click();
    await until(page, 'plugin_undo');
    assert.deepEqual(await calls(page, 'plugin_undo'), [{ runId: 7 }]);
    await dialog.getByText('Demo etiketleyici: 1 değişiklik geri alındı.').waitFor();
    await history.locator('.eklenti-gecmis-geri').waitFor();
    assert.equal(await history.getByRole('button', { name: 'Geri al' }).count(), 0);
    await themeShots(page, 'plugins-history');
    await noViolations(page);
    await page.close();
  });
});

describe('the recall offer after an import', () => {
  const OFFER = {
    parti: 12,
    taninan: 3,
    oneriler: [
      { karar: 'reject', ids: [501, 503] },
      { karar: 'keep', ids: [502] },
    ],
  };
  const IMPORTED = {
    found: 3,
    fresh: 3,
    changed: 0,
    onizleme: 0,
    okunamayan: 0,
    icloudda: 0,
    skipped: [],
    iptal: false,
    yarim: false,
    kaynaklar: [],
  };
  const SOURCES = [
    {
      yol: '/media/ana/A001',
      ad: 'A001',
      tur: 'kart',
      kapasite: 64e9,
      bos: 20e9,
      video: 3,
      video_bayt: 3e9,
      klasor: 1,
      taranmadi: false,
      bilinen: true,
      bagli: true,
      uuid: null,
      dosya_sistemi: 'exfat',
      acilis: false,
    },
  ];
  const CARD = {
    yol: '/media/ana/A001/X1',
    ad: 'X1',
    klasor: true,
    video: 3,
    yeni: 3,
    bayt: 3e9,
    yeni_bayt: 3e9,
    ilk: 1765000000,
    son: 1765090000,
    alt: 0,
    okunamadi: false,
    tavan: false,
    kapak: null,
  };
  // a ticked folder is imported as the videos its browse lists
  const clip = (n) => ({
    ...CARD,
    yol: `/media/ana/A001/X1/C000${n}.MP4`,
    ad: `C000${n}.MP4`,
    klasor: false,
    video: 1,
    yeni: 1,
    bayt: 1e9,
    yeni_bayt: 1e9,
  });
  const BROWSE = { byArg: { '/media/ana/A001': { value: [CARD] }, '/media/ana/A001/X1': { value: [1, 2, 3].map(clip) } }, arg: 'path' };

  async function importThenOffer(over) {
    const page = await browser().open(
      {
        ...clips(3),
        mounted_volumes: { value: SOURCES },
        browse_path: BROWSE,
        import_batch: { value: IMPORTED },
        recall_tanima: { value: OFFER },
        plugin_catalog: { value: fresh() },
        ...over,
      },
      { language: 'en' },
    );
    await ready(page);
    await page.locator('.workspace-header').getByRole('button', { name: 'Import' }).click();
    const screen = page.getByRole('dialog', { name: 'Import' });
    await screen.locator('[data-yol="/media/ana/A001"] button').click();
    await screen.locator('[data-kart="/media/ana/A001/X1"] input').check();
    await screen.locator('[data-eylem="ice-aktar"]').click();
    const offer = screen.locator('.recall-teklif');
    await offer.waitFor();
    return { page, offer };
  }

  it('shows the groups joined by " · " and applies the offer of its own batch', async () => {
    const { page, offer } = await importThenOffer({ recall_tanima_uygula: { value: 3 } });
    assert.equal(await offer.locator('.recall-taninan').textContent(), 'Corvak recognised 3 clips you have sorted before.');
    assert.equal(await offer.locator('.recall-gruplar').textContent(), '2 rejected before · 1 kept before');
    await themeShots(page, 'recall-offer');
    const lists = (await calls(page, 'list_videos')).length;
    await offer.getByRole('button', { name: 'Apply earlier decisions' }).click();
    await offer.getByRole('status').waitFor();
    assert.deepEqual(await calls(page, 'recall_tanima_uygula'), [{ parti: 12 }]);
    assert.equal(await offer.textContent(), 'Your earlier decision was applied to 3 clips. Press Ctrl+Z to undo.');
    await until(page, 'list_videos', lists + 1);
    await noViolations(page);
    await page.close();
  });

  it('keeps the offer when applying fails, and shows nothing while recall is off', async () => {
    const { page, offer } = await importThenOffer({ recall_tanima_uygula: { error: 'corvak:error:{"key":"error.plugin.disabled"}' } });
    await offer.getByRole('button', { name: 'Apply earlier decisions' }).click();
    await offer.getByRole('alert').waitFor();
    assert.equal(await offer.getByRole('alert').textContent(), 'This plugin is turned off. You can turn it on in Plugins.');
    assert.equal(await offer.locator('.recall-gruplar').textContent(), '2 rejected before · 1 kept before');
    assert.equal(await offer.getByRole('button', { name: 'Apply earlier decisions' }).isEnabled(), true);
    await page.close();

    const off = await browser().open(
      {
        ...clips(3),
        mounted_volumes: { value: SOURCES },
        browse_path: BROWSE,
        import_batch: { value: IMPORTED },
        recall_tanima: { value: OFFER },
        plugin_catalog: { value: fresh({ recall: { enabled: false } }) },
      },
      { language: 'en' },
    );
    await ready(off);
    await off.locator('.workspace-header').getByRole('button', { name: 'Import' }).click();
    const screen = off.getByRole('dialog', { name: 'Import' });
    await screen.locator('[data-yol="/media/ana/A001"] button').click();
    await screen.locator('[data-kart="/media/ana/A001/X1"] input').check();
    await screen.locator('[data-eylem="ice-aktar"]').click();
    await screen.locator('[data-sonuc="import_batch"]').waitFor();
    assert.equal(await screen.locator('.recall-teklif').count(), 0);
    assert.equal((await calls(off, 'recall_tanima')).length, 0);
    await off.close();
  });
});
