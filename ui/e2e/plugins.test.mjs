import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, emit, noViolations, ready, release, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const ENABLES = { speech: ['search_speech'], visual: ['search_visual', 'similar_clips', 'match_moment'], text: ['search_text'] };

/** A built-in entry as a fresh installation answers it: no models, go off. */
function builtin(id, over = {}) {
  const models = id === 'speech' || id === 'visual';
  const sense = models || id === 'text';
  return {
    id, name: `plugin.${id}.name`, kind: 'builtin', enables: ENABLES[id] ?? [], scopes: [], needs: [], installed: true, enabled: id !== 'go',
    runnable: false, has_command: false, has_models: models, has_model_choice: false, model_required: models,
    model_ready: !models, model_selected: false, model_file_present: false, model_status: models ? 'missing' : 'none',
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
    id: 'demo', name: 'Demo etiketleyici', version: '1.2.0', kind: 'external', enables: ['tags'], scopes: ['selection'], needs: ['frames'],
    installed: true, enabled: true, description: 'Kliplere etiket önerir.', author: 'Ada Lovelace', runnable: false, has_command: true,
    has_models: true, has_model_choice: true, model_required: true, model_ready: false, model_selected: false, model_file_present: false,
    model_status: 'missing', runtime_available: true, reason: 'Bu eklenti için bir model seçip indirmen gerekiyor.',
    ...over,
  };
}
const option = (id, label, over = {}) => ({ id, label, size_mb: id === 'small' ? 400 : 1600, ram_gb: id === 'small' ? 2 : 8, does: ['tags'], installed: false, selected: false, downloadable: true, ...over });

const STATUS = [
  { id: 'speech', name: 'Konuşma araması', purpose: 'p', engine: true, model: false, ready: false, hint: "1750 MB'lık model gerekiyor.", produced: 0, enables: ['search_speech'] },
  { id: 'visual', name: 'Görüntü araması', purpose: 'p', engine: true, model: true, ready: true, hint: null, produced: 12, enables: ENABLES.visual },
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
    assert.equal(await rowOf(dialog, 'speech').locator('.eklenti-motor').textContent(), "1750 MB'lık model gerekiyor.Files with results: 0To download: 1,750 MB");
    assert.equal(await rowOf(dialog, 'visual').locator('.eklenti-motor').textContent(), 'Files with results: 12To download: 1,000 MB');
    assert.equal(await rowOf(dialog, 'visual').locator('.eklenti-saglar').textContent(), 'Provides: Visual search, Similar clips, Moment matching');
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
      value: [...fresh(), external({ runnable: true, model_ready: true, model_selected: true, model_file_present: true, model_status: 'ready', reason: undefined, selected_model: 'small' })],
    });
    await setAnswer(page, 'plugin_models', { value: [option('small', 'Küçük', { selected: true, installed: true }), option('large', 'Büyük')] });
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
    await noViolations(page);
    await page.close();
  });
});
