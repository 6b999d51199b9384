// The main road as a new user meets it: a card taken by an offload, search
// and analysis that say what they lack, and the plural texts on the way.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { calls, clips, emit, openImport, ready, release, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const volume = (yol, ad, over = {}) => ({
  yol,
  ad,
  tur: 'kart',
  kapasite: 64e9,
  bos: 20e9,
  video: 8,
  video_bayt: 34.4e6,
  klasor: 1,
  taranmadi: false,
  bilinen: true,
  bagli: true,
  uuid: null,
  dosya_sistemi: 'vfat',
  acilis: false,
  ...over,
});
const card = (over = {}) => ({
  yol: '/media/ana/CARD01/DCIM',
  ad: 'DCIM',
  klasor: true,
  video: 8,
  yeni: 8,
  bayt: 34.4e6,
  yeni_bayt: 34.4e6,
  ilk: 1765000000,
  son: 1765090000,
  alt: 0,
  okunamadi: false,
  tavan: false,
  kapak: '/media/ana/CARD01/DCIM/C0001.MP4',
  ...over,
});
const OFFLOAD = {
  kopyalandi: 8,
  video: 8,
  atlandi: 0,
  basarisiz: [],
  durduruldu: false,
  hedefler: ['/media/ana/RAID/2026-12-27 CARD01'],
  eksik: [],
  kopan_birim: null,
  dolan_hedef: null,
  zayif_kalicilik: false,
};
const IMPORTED = {
  found: 8,
  fresh: 8,
  changed: 0,
  onizleme: 0,
  okunamayan: 0,
  icloudda: 0,
  skipped: [],
  iptal: false,
  yarim: false,
  kaynaklar: [],
};

describe('a card after its offload', () => {
  it('reads as copied and verified, with where to, instead of new', async () => {
    const taken = card({ yeni: 0, yeni_bayt: 0, alinan: 8, hedef: '/media/ana/RAID/2026-12-27 CARD01/DCIM' });
    const page = await browser().open(
      {
        ...clips(3),
        mounted_volumes: { value: [volume('/media/ana/CARD01', 'CARD01')] },
        // the first look before the offload, the second after it
        browse_path: {
          seq: [
            { value: [card(), card({ yol: '/media/ana/CARD01/PRIVATE', ad: 'PRIVATE', video: 3, yeni: 3 })] },
            {
              value: [
                taken,
                card({
                  yol: '/media/ana/CARD01/PRIVATE',
                  ad: 'PRIVATE',
                  video: 3,
                  yeni: 1,
                  yeni_bayt: 1e6,
                  alinan: 2,
                  hedef: '/media/ana/RAID/x',
                }),
              ],
            },
          ],
        },
        'plugin:dialog|open': { value: '/media/ana/RAID' },
        aktarim_kaynak_kontrol: { value: { bulutta: [], yerel_sayisi: 8, tasima_onayi: [], bulutlar: [] } },
        offload_ve_aktar: { hold: true, value: { offload: OFFLOAD, aktarim: IMPORTED, aktarim_hatasi: null } },
      },
      { language: 'en' },
    );
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/CARD01"] button').click();
    const dcim = screen.locator('[data-kart="/media/ana/CARD01/DCIM"]');
    await dcim.waitFor();
    assert.equal(await dcim.locator('.kart-sayi').textContent(), '8 videos · 8 new');
    await screen.locator('[data-eylem="diske-al-ve-aktar"]').click();
    await until(page, 'offload_ve_aktar');
    await release(page, 'offload_ve_aktar');
    await screen.locator('[data-sonuc="offload_ve_aktar"]').waitFor();
    await screen.getByRole('button', { name: 'Done' }).click();
    await until(page, 'browse_path', 2);
    await page.waitForFunction(() =>
      document.querySelector('[data-kart="/media/ana/CARD01/DCIM"] .kart-sayi')?.textContent?.includes('copied'),
    );
    assert.equal(await dcim.locator('.kart-sayi').textContent(), '8 videos · all copied and verified');
    assert.equal(await dcim.locator('.kart-hedef').textContent(), 'Copies in /media/ana/RAID/2026-12-27 CARD01/DCIM');
    const partly = screen.locator('[data-kart="/media/ana/CARD01/PRIVATE"]');
    assert.equal(await partly.locator('.kart-sayi').textContent(), '3 videos · 1 new · 2 copied');
    assert.doesNotMatch(await dcim.textContent(), /new/);
    assert.match(await screen.locator('.iceaktar-eylemler').textContent(), /1 MB new/);
    await shot(page, 'main-road-card-taken');
    await page.close();
  });
});

describe('a pulled card put back', () => {
  it('shows the resumed copy with the whole card’s progress, then its result in the interface language', async () => {
    const cut = {
      ...OFFLOAD,
      kopyalandi: 1,
      kopan_birim: 'CARD02',
      basarisiz: [
        {
          yol: '/media/ana/CARD02/DCIM/C0002.MP4',
          neden: 'import.detail.copy_failed',
          degerler: {},
          ek: 'kaynak ikinci kez okunamadı: Input/output error (os error 5)',
        },
      ],
    };
    const page = await browser().open(
      {
        ...clips(3),
        mounted_volumes: { value: [volume('/media/ana/CARD02', 'CARD02', { video: 4, video_bayt: 2.19e9 })] },
        browse_path: { value: [card({ yol: '/media/ana/CARD02/DCIM', video: 4, yeni: 4 })] },
        'plugin:dialog|open': { value: '/media/ana/RAID' },
        aktarim_kaynak_kontrol: { value: { bulutta: [], yerel_sayisi: 4, tasima_onayi: [], bulutlar: [] } },
        offload_ve_aktar: { hold: true, value: { offload: cut, aktarim: null, aktarim_hatasi: null } },
      },
      { language: 'en' },
    );
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/CARD02"] button').click();
    await screen.locator('[data-kart]').first().waitFor();
    await screen.locator('[data-eylem="diske-al-ve-aktar"]').click();
    await until(page, 'offload_ve_aktar');
    await release(page, 'offload_ve_aktar');
    const result = screen.locator('[data-sonuc="offload_ve_aktar"]');
    await result.waitFor();
    // the failure is told by its key, not by the logic's log text
    assert.doesNotMatch(await result.textContent(), /okunamadı/);
    // the stopped copy's last count does not stay in the status line
    await emit(page, 'progress', { phase: 'offload', done: 1, total: 4 });
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.imza-ilerleme').count(), 0);
    // the card is back and the logic carries on by itself
    await emit(page, 'aktarim-surdu', { komut: 'offload_ve_aktar', ad: 'CARD02', neden: 'geri_geldi' });
    await emit(page, 'progress', { phase: 'offload', done: 2, total: 4 });
    assert.equal(await page.locator('.imza-ilerleme').textContent(), 'Copying card to disk · 2/4');
    await emit(page, 'iceaktar-ilerleme', {
      kaynak: '/media/ana/CARD02',
      done: 1,
      total: 4,
      sira: 0,
      adet: 1,
      atlandi: false,
      basarisiz: 0,
      bayt_biten: 201e6,
      bayt_toplam: 548e6,
      dosya: 'C0002.MP4',
      kaynak_bayt_biten: 749e6,
      kaynak_bayt_toplam: 2.19e9,
    });
    const row = screen.locator('[data-ilerleme="/media/ana/CARD02"]');
    await row.waitFor();
    assert.match(await row.textContent(), /1 of 4 files · 749 MB \/ 2\.2 GB/);
    assert.equal(await result.count(), 0);
    await shot(page, 'main-road-resumed-progress');
    await emit(page, 'aktarim-surdu-bitti', {
      komut: 'offload_ve_aktar',
      hedef: '/media/ana/RAID',
      sonuc: { offload: { ...OFFLOAD, kopyalandi: 3, video: 4, atlandi: 1 }, aktarim: IMPORTED, aktarim_hatasi: null },
      hata: null,
    });
    await result.waitFor();
    assert.equal(await row.count(), 0);
    assert.equal(await result.locator('.hata-metni').count(), 0);
    await page.close();
  });
});

describe('a pulled card while its copy goes on', () => {
  const waiting = {
    id: 'j1',
    komut: 'offload_ve_aktar',
    hedef: '/media/ana/RAID',
    kopan: 'CARD02',
    biten: 1,
    toplam: 4,
    onay_bekliyor: false,
    engel: null,
    duraklatilmisti: false,
    eksik: ['CARD02'],
    farkli: [],
    sirada: false,
    kaynak: '/media/ana/CARD02',
    eksik_hedef: false,
  };
  // the center's history keeps the notice the pulled card raised
  const stored = {
    id: 11,
    an: 1767000000,
    seviye: 'eksik',
    anahtar: 'transfer.waiting',
    veri: JSON.stringify({ name: 'CARD02', jobId: 'j1' }),
    eylem: 'forget_transfer',
    okundu: 0,
    tekrar: 1,
  };
  const progress = (done, over = {}) => ({
    kaynak: '/media/ana/CARD02',
    done,
    total: 4,
    sira: 0,
    adet: 1,
    atlandi: false,
    basarisiz: 0,
    bayt_biten: 0,
    bayt_toplam: 548e6,
    dosya: 'C0002.MP4',
    kaynak_bayt_biten: done * 548e6,
    kaynak_bayt_toplam: 2.19e9,
    ...over,
  });
  const bellText = async (page) => {
    await page.locator('.zil').click();
    const panel = page.locator('.bildirim-panel');
    await panel.waitFor();
    const text = await panel.textContent();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    return text;
  };

  it('counts the file already done on the status line, and withdraws the waiting notice once the copy has ended', async () => {
    const page = await browser().open(
      {
        ...clips(3),
        yarim_aktarimlar: { value: [waiting] },
        notifications: { value: [stored] },
        notify: { value: { yeni: false, id: 11 } },
      },
      { language: 'en' },
    );
    await ready(page);
    assert.match(await bellText(page), /A transfer is waiting for CARD02\./);
    await emit(page, 'aktarim-surdu', { komut: 'offload_ve_aktar', ad: 'CARD02', neden: 'geri_geldi' });
    // the job's count said 0 at the start; the file found verified at the target is the first of four
    await emit(page, 'progress', { phase: 'offload', done: 0, total: 4, current: 'RAID' });
    await emit(page, 'iceaktar-ilerleme', progress(1));
    const status = page.locator('.imza-ilerleme');
    await status.waitFor();
    assert.equal(await status.textContent(), 'Copying card to disk · 1/4');
    await emit(page, 'iceaktar-ilerleme', progress(2));
    await page.waitForFunction(() => document.querySelector('.imza-ilerleme')?.textContent === 'Copying card to disk · 2/4');
    await emit(page, 'aktarim-surdu-bitti', {
      komut: 'offload_ve_aktar',
      hedef: '/media/ana/RAID',
      sonuc: { offload: { ...OFFLOAD, kopyalandi: 3, video: 4, atlandi: 1 }, aktarim: IMPORTED, aktarim_hatasi: null },
      hata: null,
    });
    await emit(page, 'yarim-aktarim', []);
    await page.locator('[data-sonuc="offload_ve_aktar"]').waitFor();
    assert.equal(await status.count(), 0);
    await page.getByRole('button', { name: 'Done' }).click();
    await page.keyboard.press('Escape');
    await page.locator('.iceaktar').waitFor({ state: 'detached' });
    const after = await bellText(page);
    assert.doesNotMatch(after, /waiting for CARD02/);
    assert.doesNotMatch(after, /Give up/);
    await shot(page, 'main-road-waiting-withdrawn');
    await page.close();
  });

  it('tells a failure in the interface language, not in the logic’s log text', async () => {
    const raw = 'kaynak ikinci kez okunamadı, Input/output error (os error 5)';
    const page = await browser().open({ ...clips(3), yarim_aktarimlar: { value: [waiting] } }, { language: 'de' });
    await ready(page);
    await emit(page, 'aktarim-surdu', { komut: 'offload_ve_aktar', ad: 'CARD02', neden: 'geri_geldi' });
    await emit(page, 'iceaktar-ilerleme', progress(1));
    await emit(page, 'aktarim-surdu-bitti', { komut: 'offload_ve_aktar', hedef: '/media/ana/RAID', sonuc: null, hata: raw });
    const failure = page.locator('[data-sonuc="offload_ve_aktar"] .hata-metni');
    await failure.waitFor();
    assert.equal(
      await failure.textContent(),
      'Die Übertragung wurde wegen eines Fehlers angehalten. Bereits kopierte und geprüfte Dateien bleiben erhalten; was geschehen ist, steht im Protokoll.',
    );
    await shot(page, 'main-road-resumed-failure-de');
    await page.getByRole('button', { name: 'Fertig' }).click();
    // a resumed export ends in its own window, told the same way; a key the logic sends keeps its words
    await emit(page, 'aktarim-surdu-bitti', {
      komut: 'export_apply',
      hedef: '/media/ana/Teslim',
      sonuc: null,
      hata: 'dışa aktarma yazılamadı: No space left on device',
    });
    const dialog = page.locator('.aktarim-sonuc');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Die Übertragung wurde wegen eines Fehlers angehalten/);
    assert.doesNotMatch(await dialog.textContent(), /yazılamadı/);
    await page.close();
  });
});

describe('the first-start questions', () => {
  it('keep the measurement question until it is answered, then ask about updates', async () => {
    const undecided = { uygun: true, onay: null, kimlik: null, son_gonderim: null, sonraki_gonderim: null };
    const page = await browser().open(
      {
        ...clips(3),
        alpha_measurement_status: { seq: [{ value: undecided }, { value: { ...undecided, onay: false } }] },
        alpha_measurement_set: { value: { ...undecided, onay: false } },
        get_setting: { arg: 'key', byArg: { 'updates.check_enabled': { value: null } }, otherwise: { value: null } },
      },
      { language: 'en' },
    );
    await ready(page);
    const measurement = page.getByRole('dialog', { name: 'Help make Corvak better?' });
    await measurement.waitFor();
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    // the update question's time comes and goes: the first question stays alone
    await page.waitForTimeout(6500);
    assert.ok(await measurement.isVisible());
    assert.equal(await page.getByRole('dialog', { name: 'Check for updates?' }).count(), 0);
    await shot(page, 'main-road-first-question');
    await measurement.getByRole('button', { name: 'No, thanks' }).click();
    await measurement.waitFor({ state: 'detached' });
    await page.getByRole('dialog', { name: 'Check for updates?' }).waitFor();
    await page.close();
  });
});

describe('the settings language', () => {
  it('sits at the foot apart from the developer tools, every language in sight, at two window sizes', async () => {
    for (const [width, height] of [
      [1600, 1000],
      [900, 500],
    ]) {
      const page = await browser().open({ ...clips(3) }, { language: 'en' });
      await page.setViewportSize({ width, height });
      await ready(page);
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      const list = page.locator('#settings-language');
      await list.scrollIntoViewIfNeeded();
      // the list is the page's own: every language shows without a pop-up
      assert.equal(await list.locator('option').count(), 8);
      const box = await list.boundingBox();
      const last = await list.locator('option').last().boundingBox();
      assert.ok(last.y + last.height <= box.y + box.height + 1, `${width}×${height}: the last language is cut off`);
      assert.ok(box.y + box.height <= height, `${width}×${height}: the list runs off the window`);
      assert.equal(await page.locator('.ayar-gelistirici #settings-language').count(), 0);
      await shot(page, `main-road-settings-language-${width}x${height}`);
      await list.selectOption('de');
      await page.getByRole('heading', { name: 'Einstellungen' }).waitFor();
      await list.selectOption('en');
      await page.close();
    }
  });
});

const channel = (over = {}) => ({ enabled: true, available: true, searchable: true, analyzed: 0, total: 8, ...over });
/** A fresh installation: Sense on, no model files, text recognition ready. */
const NO_MODELS = {
  core_text: channel({ analyzed: 8 }),
  speech: channel({ available: false, searchable: false }),
  ocr: channel(),
  visual: channel({ available: false, searchable: false }),
};
const STATUS = {
  ready: 0,
  total: 8,
  needs_download: true,
  download_mb: 2750,
  speech_possible: true,
  pending: 8,
  kanallar: ['text'],
  defo_bekleyen: 0,
  ses_bekleyen: 0,
};
const searchAnswer = (coverage) => ({
  results: [],
  ids: [],
  total: 0,
  from_text: 0,
  text_ids: [],
  from_visual: 0,
  visual_ids: [],
  visual_used: false,
  visual_skip: 'kurulmadi',
  sureler: { kapsam_ms: 0, vektor_ms: 0, fts_ms: 0, kosinus_ms: 0, kanit_ms: 0, gomu_sayisi: 0, sicak: false },
  moments: [],
  kosullar: [],
  metinler: ['merhaba'],
  coverage,
  sayilar: [],
  gorsel_belirgin: [],
  aday_siniri: null,
});

describe('search and analysis that say what they lack', () => {
  it('names the channels a search could not look into, and why', async () => {
    const cases = [
      {
        coverage: NO_MODELS,
        lines: 'Speech not searched: the speech model is not installed · Pictures not searched: the visual model is not installed',
      },
      {
        coverage: {
          ...NO_MODELS,
          speech: channel({ enabled: false, available: false, searchable: false }),
          ocr: channel({ enabled: false, available: false, searchable: false }),
        },
        lines:
          'Speech not searched: speech analysis is switched off · On-screen text not searched: text recognition is switched off · Pictures not searched: the visual model is not installed',
      },
      // a transcript already made is searched even without the model
      { coverage: { ...NO_MODELS, speech: channel({ available: false, searchable: true, analyzed: 2 }), visual: channel() }, lines: null },
    ];
    for (const { coverage, lines } of cases) {
      const page = await browser().open(
        {
          ...clips(3),
          search: { value: searchAnswer(coverage) },
          search_coverage: { value: coverage },
          analysis_status: { value: STATUS },
        },
        { language: 'en' },
      );
      await ready(page);
      await page.locator('#arama-kutusu').pressSequentially('merhaba', { delay: 10 });
      await until(page, 'search');
      await page.waitForTimeout(300);
      if (lines) {
        await page.locator('.arama-aranmayan').waitFor();
        assert.equal(await page.locator('.arama-aranmayan').textContent(), lines);
        await shot(page, 'main-road-not-searched');
      } else {
        assert.equal(await page.locator('.arama-aranmayan').count(), 0);
      }
      await page.close();
    }
  });

  it('offers the model files in the top bar and opens the download page of the interface language', async () => {
    for (const [language, url, label] of [
      ['en', 'https://corvak.app/en/download', 'Model files missing'],
      ['de', 'https://corvak.app/de/download', 'Modelldateien fehlen'],
      ['tr', 'https://corvak.app/indir', 'Model dosyaları eksik'],
    ]) {
      const page = await browser().open({ ...clips(3), analysis_status: { value: STATUS }, open_url: { value: null } }, { language });
      await ready(page);
      const link = page.locator('.workspace-header').getByRole('button', { name: label });
      await link.click();
      await until(page, 'open_url');
      assert.deepEqual(await calls(page, 'open_url'), [{ url }]);
      await page.close();
    }
    // with every model in place the slot stays empty
    const page = await browser().open(
      { ...clips(3), analysis_status: { value: { ...STATUS, needs_download: false, download_mb: 0 } } },
      { language: 'en' },
    );
    await ready(page);
    await until(page, 'analysis_status');
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.model-dosyalari').count(), 0);
    await page.close();
  });

  it('names each missing model with its size in English and German, and what Sense will analyse', async () => {
    const builtin = (id, over = {}) => ({
      id,
      name: `plugin.${id}.name`,
      kind: 'builtin',
      enables: [],
      scopes: [],
      needs: [],
      installed: true,
      enabled: true,
      runnable: false,
      has_command: false,
      has_models: id !== 'text',
      has_model_choice: false,
      model_required: id !== 'text',
      model_ready: id === 'text',
      model_selected: false,
      model_file_present: false,
      model_status: id === 'text' ? 'none' : 'missing',
      runtime_available: true,
      ...over,
    });
    const catalog = [builtin('speech', { download_mb: 1750 }), builtin('visual', { download_mb: 1000 }), builtin('text')];
    const status = [
      {
        id: 'speech',
        name: 'Konuşma araması',
        purpose: 'p',
        engine: true,
        model: false,
        ready: false,
        hint: "1750 MB'lık model gerekiyor.",
        produced: 0,
        enables: [],
      },
      {
        id: 'visual',
        name: 'Görüntü araması',
        purpose: 'p',
        engine: true,
        model: false,
        ready: false,
        hint: "1000 MB'lık model gerekiyor.",
        produced: 0,
        enables: [],
      },
    ];
    for (const [language, title, speech, lacks] of [
      ['en', 'Plugins', 'Speech model (1.8 GB) is not installed yet.', 'Still missing: Speech model (1.8 GB), Visual model (1 GB).'],
      ['de', 'Plug-ins', 'Sprachmodell (1,8 GB) ist noch nicht installiert.', 'Es fehlt noch: Sprachmodell (1,8 GB), Bildmodell (1 GB).'],
    ]) {
      const page = await browser().open(
        {
          ...clips(3),
          plugin_catalog: { value: catalog },
          plugins_status: { value: status },
          analysis_status: { value: STATUS },
          open_url: { value: null },
        },
        { language },
      );
      await ready(page);
      await page.locator('.workspace-header').getByRole('button', { name: title, exact: true }).click();
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.locator('.eklenti-satir').first().waitFor();
      assert.equal(await dialog.locator('[data-plugin="speech"] .eklenti-ipucu').textContent(), speech);
      assert.doesNotMatch(await dialog.textContent(), /MB'lık/);
      assert.match(await dialog.locator('.eklenti-eksik-modeller').textContent(), new RegExp(`^${lacks.replace(/[().]/g, '\\$&')}`));
      await shot(page, `main-road-plugins-${language}`);
      await dialog.locator('.eklenti-eksik-modeller button').click();
      await until(page, 'open_url');
      await page.close();
    }
  });

  it('tells in each of the eight languages that the model files must be downloaded, and where', async () => {
    const pages = {
      tr: 'https://corvak.app/indir',
      en: 'https://corvak.app/en/download',
      de: 'https://corvak.app/de/download',
      fr: 'https://corvak.app/fr/download',
      es: 'https://corvak.app/es/download',
      'pt-BR': 'https://corvak.app/pt-br/download',
      ja: 'https://corvak.app/ja/download',
      ko: 'https://corvak.app/ko/download',
    };
    const builtin = (id, over = {}) => ({
      id,
      name: `plugin.${id}.name`,
      kind: 'builtin',
      enables: [],
      scopes: [],
      needs: [],
      installed: true,
      enabled: true,
      runnable: false,
      has_command: false,
      has_models: id !== 'text',
      has_model_choice: false,
      model_required: id !== 'text',
      model_ready: id === 'text',
      model_selected: false,
      model_file_present: false,
      model_status: id === 'text' ? 'none' : 'missing',
      runtime_available: true,
      ...over,
    });
    const catalog = [builtin('speech', { download_mb: 1750 }), builtin('visual', { download_mb: 1000 }), builtin('text')];
    // the text reader's helper program is missing from this installation
    const status = [
      {
        id: 'speech',
        name: 'Konuşma araması',
        purpose: 'p',
        engine: true,
        model: false,
        ready: false,
        hint: "1750 MB'lık model gerekiyor.",
        produced: 0,
        enables: [],
      },
      {
        id: 'text',
        name: 'Metin',
        purpose: 'p',
        engine: false,
        model: true,
        ready: false,
        hint: 'yardımcı program yok',
        produced: 0,
        enables: [],
      },
    ];
    for (const [language, url] of Object.entries(pages)) {
      const words = JSON.parse(readFileSync(new URL(`../locales/${language}.json`, import.meta.url), 'utf8'));
      const page = await browser().open(
        {
          ...clips(3),
          analysis_status: { value: STATUS },
          plugin_catalog: { value: catalog },
          plugins_status: { value: status },
          open_url: { value: null },
        },
        { language },
      );
      await ready(page);
      // the top bar's link says what the files are for when pointed at, and opens the page of this language
      const link = page.locator('.workspace-header .model-dosyalari');
      assert.equal(await link.textContent(), words['toolbar.models_missing']);
      await link.hover();
      await page.locator('.ipucu').getByText(words['toolbar.models_missing_hint']).waitFor();
      await link.click();
      await until(page, 'open_url');
      assert.deepEqual(await calls(page, 'open_url'), [{ url }], language);
      // Plugins: what Sense will analyse, what each engine lacks, and the same page
      await page.locator('.workspace-header').getByRole('button', { name: words['toolbar.plugins'], exact: true }).click();
      const dialog = page.getByRole('dialog', { name: words['toolbar.plugins'] });
      await dialog.locator('.eklenti-sense-modeller').waitFor();
      assert.equal(await dialog.locator('.eklenti-sense-modeller p').first().textContent(), words['plugins.sense_will']);
      assert.equal(await dialog.locator('[data-plugin="text"] .eklenti-ipucu').textContent(), words['plugins.helper_missing']);
      assert.match(
        await dialog.locator('[data-plugin="speech"] .eklenti-ipucu').textContent(),
        new RegExp(words['plugins.model_needed'].replace('{model}', '.+').replace(/[()]/g, '\\$&')),
      );
      await dialog.locator('.eklenti-eksik-modeller button').click();
      await until(page, 'open_url', 2);
      assert.deepEqual((await calls(page, 'open_url'))[1], { url }, language);
      if (language === 'ja') await shot(page, 'main-road-plugins-ja');
      await page.close();
    }
  });

  it('names the text reader and a switched-off picture search among what was not searched', async () => {
    const coverage = {
      ...NO_MODELS,
      speech: channel({ analyzed: 8 }),
      ocr: channel({ available: false, searchable: false }),
      visual: channel({ enabled: false, available: false, searchable: false }),
    };
    const page = await browser().open(
      { ...clips(3), search: { value: searchAnswer(coverage) }, search_coverage: { value: coverage }, analysis_status: { value: STATUS } },
      { language: 'en' },
    );
    await ready(page);
    await page.locator('#arama-kutusu').pressSequentially('merhaba', { delay: 10 });
    await page.locator('.arama-aranmayan').waitFor();
    assert.equal(
      await page.locator('.arama-aranmayan').textContent(),
      'On-screen text not searched: the text reader is not installed · Pictures not searched: visual analysis is switched off',
    );
    await page.close();
  });

  it('notes the battery before analysing when running on battery, and not otherwise', async () => {
    const coverage = { ...NO_MODELS, ocr: channel({ analyzed: 3 }) };
    for (const [power, note] of [
      [
        { pilde: true, yuzde: 35, kip: 'yavas', kalan_dk: 80, hiz: 'dengeli', fren: 'pil', pil_esigi: 20 },
        'Your computer is running on battery (35% left). Analysing now uses a lot of power.',
      ],
      [
        { pilde: true, yuzde: null, kip: 'yavas', kalan_dk: null, hiz: 'dengeli', fren: 'pil', pil_esigi: 20 },
        'Your computer is running on battery. Analysing now uses a lot of power.',
      ],
      [{ pilde: false, yuzde: null, kip: 'tam', kalan_dk: null, hiz: 'dengeli', fren: null, pil_esigi: 20 }, null],
    ]) {
      const page = await browser().open(
        {
          ...clips(3),
          search: { value: searchAnswer(coverage) },
          search_coverage: { value: coverage },
          analysis_status: { value: { ...STATUS, kanallar: ['text'] } },
          power_state: { value: power },
        },
        { language: 'en' },
      );
      await ready(page);
      await page.locator('#arama-kutusu').pressSequentially('merhaba', { delay: 10 });
      await page.getByRole('button', { name: 'Analyse now' }).click();
      const dialog = page.getByRole('alertdialog', { name: 'Analyse now?' });
      await dialog.waitFor();
      await until(page, 'power_state');
      await page.waitForTimeout(200);
      if (note) {
        assert.equal(await dialog.locator('.onay-pil').textContent(), note);
        await shot(page, 'main-road-battery-note');
      } else {
        assert.equal(await dialog.locator('.onay-pil').count(), 0);
      }
      await page.close();
    }
  });
});

describe('plural texts', () => {
  it('take the dictionaries’ plural forms: one clip, several clips', async () => {
    for (const [language, one, many] of [
      ['en', 'Tag for 1 clip', 'Tag for 3 clips'],
      ['de', 'Tag für 1 Clip', 'Tag für 3 Clips'],
      ['fr', 'Étiquette pour 1 clip', 'Étiquette pour 3 clips'],
    ]) {
      const page = await browser().open(clips(3), { language });
      await ready(page);
      await page.locator('.kart[data-id="2"]').click();
      await page.keyboard.press('t');
      assert.equal(await page.getByRole('dialog').locator('h2').first().textContent(), one);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      await page.keyboard.press('Control+a');
      await page.keyboard.press('t');
      assert.equal(await page.getByRole('dialog').locator('h2').first().textContent(), many);
      await page.close();
    }
  });
});

describe('selecting clips with the pointer', () => {
  it('Ctrl+click adds and removes, Shift+click takes a range, a plain click clears', async () => {
    const page = await browser().open(clips(5), { language: 'en' });
    await ready(page);
    const selected = () => page.$$eval('.izgara .kart[aria-pressed="true"]', (all) => all.map((c) => Number(c.dataset.id)));
    await page.locator('.kart[data-id="1"]').click();
    assert.deepEqual(await selected(), []);
    await page.locator('.kart[data-id="3"]').click({ modifiers: ['Control'] });
    assert.deepEqual(await selected(), [1, 3]);
    await page.locator('.kart[data-id="1"]').click({ modifiers: ['Control'] });
    assert.deepEqual(await selected(), [3]);
    await page.locator('.kart[data-id="5"]').click({ modifiers: ['Shift'] });
    // from the current clip (the one clicked last) to this one
    assert.deepEqual(await selected(), [1, 2, 3, 4, 5]);
    await shot(page, 'main-road-selection');
    await page.locator('.kart[data-id="2"]').click();
    assert.deepEqual(await selected(), []);
    await page.close();
  });
});

describe('the Lens view', () => {
  it('gives the current clip the whole width of its stage, its name above it', async () => {
    const page = await browser().open(clips(4), { language: 'en' });
    await ready(page);
    await page.locator('.workspace-header').getByRole('button', { name: 'Lens' }).click();
    await page.waitForSelector('.lenvor .sp-oynatici');
    const box = (selector) => page.$eval(selector, (e) => e.getBoundingClientRect().toJSON());
    const [stage, player, name] = [
      await box('.lenvor-buyuk'),
      await box('.lenvor-buyuk > .sp-oynatici'),
      await box('.lenvor-buyuk > .kart-ad'),
    ];
    // the stage's padding is all that stands beside the player
    assert.ok(player.width >= stage.width - 30, `player ${player.width} of ${stage.width}`);
    assert.ok(name.bottom <= player.top + 1);
    await shot(page, 'main-road-lens');
    await page.close();
  });
});

describe('a transfer resumed while the import screen is closed', () => {
  it('opens the screen on its progress, which the user may close again', async () => {
    const page = await browser().open({ ...clips(3), mounted_volumes: { value: [] } }, { language: 'en' });
    await ready(page);
    await emit(page, 'aktarim-surdu', { komut: 'offload_apply', ad: 'CARD02', neden: 'geri_geldi' });
    const screen = page.getByRole('dialog', { name: 'Import' });
    await screen.waitFor();
    await emit(page, 'iceaktar-ilerleme', {
      kaynak: '/media/ana/CARD02',
      done: 3,
      total: 4,
      sira: 0,
      adet: 1,
      atlandi: false,
      basarisiz: 0,
      kaynak_bayt_biten: 1.6e9,
      kaynak_bayt_toplam: 2.19e9,
    });
    await screen.locator('[data-ilerleme="/media/ana/CARD02"]').waitFor();
    await screen.locator('.kapat-dugmesi').click();
    await screen.waitFor({ state: 'detached' });
    // its end shows the result again
    await emit(page, 'aktarim-surdu-bitti', {
      komut: 'offload_apply',
      hedef: '/media/ana/RAID',
      sonuc: { ...OFFLOAD, kopyalandi: 4, video: 4 },
      hata: null,
    });
    await page.getByRole('dialog', { name: 'Import' }).locator('[data-sonuc="offload_apply"]').waitFor();
    await page.close();
  });
});

describe('the Plugins button after its panel closes', () => {
  it('keeps the focus without a ring when the panel was opened by a click, and with it when opened from the keyboard', async () => {
    const page = await browser().open(clips(3), { language: 'en' });
    await ready(page);
    const button = page.locator('.workspace-header').getByRole('button', { name: 'Plugins', exact: true });
    const dialog = page.getByRole('dialog', { name: 'Plugins' });
    const ring = () => button.evaluate((b) => ({ focused: document.activeElement === b, outline: getComputedStyle(b).outlineStyle }));
    for (const close of ['button', 'Escape']) {
      await button.click();
      await dialog.waitFor();
      if (close === 'button') await dialog.getByRole('button', { name: 'Close' }).first().click();
      else await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await ring(), { focused: true, outline: 'none' }, `closed by ${close}`);
    }
    await shot(page, 'main-road-plugins-closed');
    // the next key brings the ring back where the focus is
    await page.keyboard.press('Shift');
    assert.deepEqual(await ring(), { focused: true, outline: 'solid' });
    // opened from the keyboard, the ring shows where the focus comes back
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await ring(), { focused: true, outline: 'solid' });
    await page.close();
  });
});

describe('the focus ring after the pointer', () => {
  it('stays off a sidebar entry the page gives the focus to after the Clip menu, and comes back with a key', async () => {
    const page = await browser().open(clips(3), { language: 'en' });
    await ready(page);
    const maybe = page.locator('.sol-panel .kova', { hasText: 'Maybe' });
    await maybe.click();
    await page.locator('.kart[data-id="1"]').click();
    await emit(page, 'menu-eylemi', { id: 'klip-maybe' });
    await until(page, 'set_state');
    // the window comes back from the desktop's menu and the focus with it, as the web view shows it when moved by a script
    const ring = () =>
      maybe.evaluate((b) => {
        b.focus({ focusVisible: true });
        return { focused: document.activeElement === b, visible: b.matches(':focus-visible'), outline: getComputedStyle(b).outlineStyle };
      });
    assert.deepEqual(await ring(), { focused: true, visible: true, outline: 'none' });
    await shot(page, 'main-road-focus-after-menu');
    // a key brings the ring back: the keyboard user follows it
    await page.keyboard.press('Shift');
    assert.equal((await ring()).outline, 'solid');
    await page.close();
  });
});

describe('the side headings at 1280 px', () => {
  it('fit their column in every language: nothing runs past its edge', async () => {
    const point = (id, state) => ({
      id,
      state,
      in_col: 0,
      cozuldu: false,
      teslim: false,
      onizleme: false,
      goruntu: false,
      konusma: false,
      yazi: false,
    });
    const map = [point(1, null), point(2, 'maybe')];
    for (const language of ['tr', 'en', 'de', 'fr', 'es', 'pt-BR', 'ja', 'ko']) {
      const page = await browser().open(
        { ...clips(2), catalog_map: { value: { anahtar: 'k1', degismedi: false, noktalar: map } } },
        { language },
      );
      await ready(page);
      await page.locator('.katalog-haritasi .sol-baslik').waitFor();
      const over = await page.evaluate(() =>
        [...document.querySelectorAll('h1, h2, h3')]
          .filter((h) => h.getClientRects().length > 0)
          .flatMap((h) => {
            const box = h.getBoundingClientRect();
            const column = h.parentElement.getBoundingClientRect();
            return h.scrollWidth > h.clientWidth + 1 || box.right > Math.min(column.right, window.innerWidth) + 1 ? [h.textContent] : [];
          }),
      );
      assert.deepEqual(over, [], language);
      if (language === 'de') await shot(page, 'library-map-heading-de');
      await page.close();
    }
  });
});
