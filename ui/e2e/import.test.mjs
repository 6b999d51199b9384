import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, openImport, ready, release, themeShots as shots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const count = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).length, command);

const volume = (yol, ad, over = {}) => ({
  yol,
  ad,
  tur: 'kart',
  kapasite: 64e9,
  bos: 20e9,
  video: 12,
  video_bayt: 30e9,
  klasor: 2,
  taranmadi: false,
  bilinen: true,
  bagli: true,
  uuid: null,
  dosya_sistemi: 'exfat',
  acilis: false,
  ...over,
});
const SOURCES = [
  volume('/home/ana', 'Linux', { tur: 'disk', acilis: true, video: 0, taranmadi: true, dosya_sistemi: 'ext4' }),
  volume('/media/ana/A001', 'A001'),
  volume('/media/ana/RAID', 'RAID', { tur: 'disk', video: 0 }),
  volume('/media/ana/B002', 'B002', { bagli: false }),
  volume('iphone:dev1', "Ana's iPhone", { tur: 'telefon', dosya_sistemi: 'apple', video: 5 }),
  volume('iphone:dev2#kilitli', 'Locked iPhone', { tur: 'telefon', dosya_sistemi: 'apple' }),
  volume('iphone:dev3#okunuyor', 'New iPhone', { tur: 'telefon', dosya_sistemi: 'apple' }),
  volume('iphone:dev4#link-kapali', 'Work iPhone', { tur: 'telefon', dosya_sistemi: 'apple' }),
  volume('iphone:dev5#ptp', 'Pixel', { tur: 'telefon', dosya_sistemi: 'android' }),
];
const card = (yol, ad, over = {}) => ({
  yol,
  ad,
  klasor: true,
  video: 4,
  yeni: 3,
  bayt: 8e9,
  yeni_bayt: 6e9,
  ilk: 1765000000,
  son: 1765090000,
  alt: 0,
  okunamadi: false,
  tavan: false,
  kapak: `${yol}/C0001.MP4`,
  ...over,
});
const CARDS = [
  card('/media/ana/A001/DCIM/100CANON', 'DCIM › 100CANON'),
  card('/media/ana/A001/PRIVATE', 'PRIVATE', { tavan: true, video: 500, yeni: 500, alt: 3 }),
  card('/media/ana/A001/X1', 'X1'),
  card('/media/ana/A001/X2', 'X2'),
  card('/media/ana/A001/X3', 'X3', { yeni: 0, yeni_bayt: 0 }),
  card('/media/ana/A001/C0009.MP4', 'C0009.MP4', { klasor: false, video: 1, yeni: 1 }),
];
const phoneCard = (i) => ({
  yol: `iphone:dev1/DCIM/IMG_000${i}.MOV`,
  ad: `IMG_000${i}.MOV`,
  klasor: false,
  video: 1,
  yeni: 1,
  bayt: 3e8,
  yeni_bayt: 3e8,
  ilk: 1765000000,
  son: 1765000000,
  alt: 0,
  okunamadi: false,
  tavan: false,
  sure_ms: 12400,
});
const OFFLOAD = {
  kopyalandi: 6,
  video: 6,
  atlandi: 0,
  basarisiz: [],
  durduruldu: false,
  hedefler: ['/media/ana/RAID/2026-12-17'],
  eksik: [],
  kopan_birim: null,
  dolan_hedef: null,
  zayif_kalicilik: false,
};
const IMPORTED = {
  found: 6,
  fresh: 6,
  changed: 0,
  onizleme: 0,
  okunamayan: 0,
  icloudda: 0,
  skipped: [],
  iptal: false,
  yarim: false,
  kaynaklar: [],
};

const answers = (over = {}) => ({
  ...clips(3),
  mounted_volumes: { value: SOURCES },
  browse_path: {
    byArg: {
      '/media/ana/A001': { value: CARDS },
      '/media/ana/A001/DCIM/100CANON': {
        value: [card('/media/ana/A001/DCIM/100CANON/C0001.MP4', 'C0001.MP4', { klasor: false, video: 1 })],
      },
      '/home/ana': { error: 'izin: /home/ana: Permission denied (os error 13)' },
      '/media/ana/RAID': { value: CARDS.slice(4).map((c) => ({ ...c, yeni: 0 })) },
      // a chosen folder is browsed down to its files: X1 holds one and a folder of one more
      '/media/ana/A001/X1': {
        value: [
          card('/media/ana/A001/X1/SUB', 'SUB', { video: 1 }),
          card('/media/ana/A001/X1/C0001.MP4', 'C0001.MP4', { klasor: false, video: 1 }),
        ],
      },
      '/media/ana/A001/X1/SUB': { value: [card('/media/ana/A001/X1/SUB/C0002.MP4', 'C0002.MP4', { klasor: false, video: 1 })] },
      '/media/ana/A001/X2': { value: [card('/media/ana/A001/X2/C0003.MP4', 'C0003.MP4', { klasor: false, video: 1 })] },
      '/media/ana/A001/X3': { value: [card('/media/ana/A001/X3/EMPTY', 'EMPTY', { okunamadi: true, video: 0 })] },
      'iphone:dev1': { value: [1, 2, 3, 4, 5, 6].map(phoneCard) },
    },
    arg: 'path',
  },
  folder_cameras: { value: [['/media/ana/A001/DCIM/100CANON', 'Canon EOS R5']] },
  ...over,
});

describe('the import screen', () => {
  it('lists the sources at once, one row per kind and marker with its hint, and opens from the toolbar', async () => {
    const page = await browser().open(answers());
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/A001"]').waitFor();
    assert.equal(await count(page, 'mounted_volumes'), 1);
    const hint = (yol) => screen.locator(`[data-yol="${yol}"] .kaynak-ipucu`).textContent();
    assert.equal(await hint('iphone:dev2#kilitli'), 'Unlock Locked iPhone to see its videos.');
    assert.equal(await hint('iphone:dev3#okunuyor'), 'Reading the videos on New iPhone…');
    assert.match(await hint('iphone:dev4#link-kapali'), /Phone linking is switched off/);
    assert.match(await hint('iphone:dev5#ptp'), /Photo transfer \(PTP\)/);
    assert.equal(await screen.locator('[data-yol="iphone:dev5#ptp"] .kaynak-tur').textContent(), 'Android phone');
    assert.equal(await hint('/media/ana/B002'), 'Connect it to import from it.');
    assert.ok(await screen.locator('[data-yol="/media/ana/B002"] button').isDisabled());
    assert.ok(await screen.locator('[data-yol="iphone:dev2#kilitli"] button').isDisabled());
    assert.equal(await screen.locator('[data-yol="/home/ana"] .kaynak-tur').textContent(), 'Start-up disk');
    await shots(page, 'import-sources');
    await noViolations(page);
    await page.close();
  });

  it('asks every 4 s only while visible and focused, and shows nothing new for unchanged pairs', async () => {
    const renamed = SOURCES.map((s) => (s.yol === '/media/ana/A001' ? { ...s, ad: 'RENAMED' } : s));
    const unplugged = SOURCES.map((s) => (s.yol === '/media/ana/A001' ? { ...s, bagli: false } : s));
    const page = await browser().open(
      answers({ mounted_volumes: { seq: [{ value: SOURCES }, { value: renamed }, { value: unplugged }] } }),
    );
    await page.clock.install();
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/A001"]').waitFor();
    await page.evaluate(() => {
      window.__focus = true;
      document.hasFocus = () => window.__focus;
    });
    await page.clock.runFor(4100);
    await until(page, 'mounted_volumes', 2);
    // same (yol, bagli) pairs: the new name is not shown
    assert.equal(await screen.locator('[data-yol="/media/ana/A001"] .kaynak-ad').textContent(), 'A001');
    await page.evaluate(() => (window.__focus = false));
    await page.clock.runFor(12_500);
    assert.equal(await count(page, 'mounted_volumes'), 2);
    await page.evaluate(() => {
      window.__focus = true;
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    });
    await page.clock.runFor(8200);
    assert.equal(await count(page, 'mounted_volumes'), 2);
    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' }));
    await page.clock.runFor(4100);
    await until(page, 'mounted_volumes', 3);
    await screen.locator('[data-yol="/media/ana/A001"] button:disabled').waitFor();
    await page.close();
  });

  it('shows a pulled card connected again as soon as its copy resumes, focused or not', async () => {
    const pulled = SOURCES.map((s) => (s.yol === '/media/ana/A001' ? { ...s, bagli: false } : s));
    const signals = [
      ['yarim-aktarim', [{ id: 7, durum: 'calisiyor' }]],
      ['aktarim-surdu', { komut: 'offload_ve_aktar', ad: 'A001', neden: 'geri_geldi' }],
    ];
    for (const [event, payload] of signals) {
      const page = await browser().open(answers({ mounted_volumes: { seq: [{ value: pulled }, { value: SOURCES }] } }));
      await page.clock.install();
      const screen = await openImport(page);
      await screen.locator('[data-yol="/media/ana/A001"] button:disabled').waitFor();
      await page.evaluate(() => (document.hasFocus = () => false)); // the user is at the card reader
      await emit(page, event, payload);
      await until(page, 'mounted_volumes', 2);
      await screen.locator('[data-yol="/media/ana/A001"] button:enabled').waitFor();
      assert.equal(await screen.locator('[data-yol="/media/ana/A001"]').getByText('Not connected').count(), 0, event);
      await page.close();
    }
  });

  it('says a card that stopped answering in its row and detail, offers nothing that needs it, and loads it once it answers', async () => {
    const words = 'A001 stopped answering; goes on when it answers';
    const silentRow = SOURCES.map((s) => (s.yol === '/media/ana/A001' ? { ...s, yanit_vermiyor: true } : s));
    const notAnswering = { error: 'corvak:error:{"key":"makine.yanit_vermiyor","params":{"kart":"A001"}}' };
    const cases = [
      // the list found it silent: it is not looked at until the list says it answers
      { name: 'row', over: { mounted_volumes: { seq: [{ value: silentRow }, { value: SOURCES }] } }, browsedWhileSilent: 0 },
      // its look answered so: asked again a while later, quietly
      {
        name: 'look',
        over: { browse_path: { seq: [notAnswering, answers().browse_path] } },
        browsedWhileSilent: 1,
      },
    ];
    for (const c of cases) {
      const page = await browser().open(answers(c.over));
      await page.clock.install();
      const screen = await openImport(page);
      await screen.locator('[data-yol="/media/ana/A001"]').waitFor();
      await page.evaluate(() => (document.hasFocus = () => true));
      if (c.name === 'row') assert.equal(await screen.locator('[data-yol="/media/ana/A001"] .kaynak-ipucu').textContent(), words);
      await screen.locator('[data-yol="/media/ana/A001"] button').click();
      await screen.locator('.iceaktar-yanitsiz').getByText(words).waitFor();
      assert.equal(await screen.locator('[data-eylem]').count(), 0, c.name);
      assert.equal(await screen.getByRole('button', { name: 'Try again' }).count(), 0, c.name);
      assert.equal(await screen.getByText('Loading…').count(), 0, c.name);
      assert.equal(await count(page, 'browse_path'), c.browsedWhileSilent, c.name);
      if (c.name === 'row') await shots(page, 'import-not-answering');
      await page.clock.runFor(4100);
      await screen.locator('[data-kart="/media/ana/A001/X1"]').waitFor();
      assert.equal(await screen.locator('.iceaktar-yanitsiz').count(), 0, c.name);
      await screen.locator('[data-eylem="diske-al"]').waitFor();
      assert.notEqual(await screen.locator('[data-yol="/media/ana/A001"] .kaynak-ipucu').textContent(), words);
      await noViolations(page);
      await page.close();
    }
  });

  it('shows the cards of a card: 500+ without a chain, the chain, cameras, at most 4 covers at once', async () => {
    const page = await browser().open(answers({ iceaktar_kapak: { hold: true, value: null } }));
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/A001"] button').click();
    await screen.locator('[data-kart]').first().waitFor();
    assert.equal(await screen.locator('[data-kart]').count(), 6);
    const capped = screen.locator('[data-kart="/media/ana/A001/PRIVATE"]');
    assert.match(await capped.locator('.kart-sayi').textContent(), /^500\+ videos/);
    assert.equal(await capped.locator('.kart-zincir').count(), 0);
    assert.equal(await screen.locator('[data-kart="/media/ana/A001/DCIM/100CANON"] .kart-zincir').textContent(), ' › 100CANON');
    // the card's dates are seconds: 6 and 7 December 2025 (shown by the first day)
    assert.match(await screen.locator('[data-kart="/media/ana/A001/X1"] .kart-bayt').textContent(), /6 Dec/);
    await screen.locator('[data-kart="/media/ana/A001/DCIM/100CANON"] .kart-kamera').getByText('Canon EOS R5').waitFor();
    await until(page, 'iceaktar_kapak', 4);
    await page.waitForTimeout(300);
    assert.equal(await count(page, 'iceaktar_kapak'), 4);
    await release(page, 'iceaktar_kapak');
    await until(page, 'iceaktar_kapak', 6);
    await shots(page, 'import-cards');
    // a folder card opens; the trail leads back
    await screen.getByRole('button', { name: 'DCIM › 100CANON' }).click();
    await screen.locator('[data-kart="/media/ana/A001/DCIM/100CANON/C0001.MP4"]').waitFor();
    await screen.locator('.iceaktar-yol').getByRole('button', { name: 'A001' }).click();
    await screen.locator('[data-kart="/media/ana/A001/PRIVATE"]').waitFor();
    await page.close();
  });

  it('says when a folder may not be read, and sends no import when nothing is new', async () => {
    const page = await browser().open(answers());
    const screen = await openImport(page);
    await screen.locator('[data-yol="/home/ana"] button').click();
    await screen.getByText('Corvak may not read this folder. Allow access to it and try again.').waitFor();
    await screen.locator('[data-yol="/media/ana/RAID"] button').click();
    await screen.locator('[data-kart]').first().waitFor();
    await screen.locator('[data-eylem="ice-aktar"]').click();
    await page.waitForTimeout(300);
    assert.equal(await count(page, 'import_batch'), 0);
    await page.close();
  });

  it('offloads a chosen folder as its files, and says so when a chosen folder has no video left to take', async () => {
    const page = await browser().open(
      answers({
        'plugin:dialog|open': { value: '/media/ana/RAID' },
        aktarim_kaynak_kontrol: { value: { bulutta: [], yerel_sayisi: 1, tasima_onayi: [], bulutlar: [] } },
        offload_apply: { hold: true, value: OFFLOAD },
      }),
    );
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/A001"] button').click();
    await screen.locator('[data-kart]').first().waitFor();
    await screen.locator('[data-kart="/media/ana/A001/X3"] input').check();
    await screen.locator('[data-eylem="diske-al"]').click();
    await screen.getByText('There are no videos here.').waitFor();
    assert.equal(await count(page, 'aktarim_kaynak_kontrol'), 0);
    await screen.getByRole('button', { name: 'Try again' }).click();
    await screen.locator('[data-kart="/media/ana/A001/X2"] input').check();
    await screen.locator('[data-eylem="diske-al"]').click();
    await until(page, 'offload_apply');
    const expected = [{ path: '/media/ana/A001', only: ['/media/ana/A001/X2/C0003.MP4'] }];
    assert.deepEqual((await calls(page, 'aktarim_kaynak_kontrol'))[0].secim, { tur: 'offload', kokler: expected });
    assert.deepEqual((await calls(page, 'offload_apply'))[0].kokler, expected);
    await release(page, 'offload_apply');
    await page.close();
  });

  it('imports in place with adet and the channel, closing on a queued job and showing the result later', async () => {
    const page = await browser().open(
      answers({ import_batch: { hold: true, value: IMPORTED }, last_file_id: { value: 40 }, short_clip_count: { value: 2 } }),
    );
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/A001"] button').click();
    await screen.locator('[data-kart]').first().waitFor();
    await screen.locator('[data-kart="/media/ana/A001/X1"] input').check();
    await screen.locator('[data-kart="/media/ana/A001/X2"] input').check();
    await screen.locator('[data-kart="/media/ana/A001/C0009.MP4"] input').check();
    await screen.locator('[data-eylem="ice-aktar"]').click();
    await until(page, 'import_batch');
    const [args] = await calls(page, 'import_batch');
    // the transfer takes files: the chosen folders go as the videos below them
    assert.deepEqual(args.kokler, [
      {
        path: '/media/ana/A001',
        only: [
          '/media/ana/A001/X1/SUB/C0002.MP4',
          '/media/ana/A001/X1/C0001.MP4',
          '/media/ana/A001/X2/C0003.MP4',
          '/media/ana/A001/C0009.MP4',
        ],
      },
    ]);
    assert.equal(args.adet, 4);
    assert.equal(typeof args.baslangic.__kanal, 'number');
    assert.equal(await page.locator('.workspace-header button').first().textContent(), 'Working…');
    await page.evaluate((id) => window.__fakeChannel(id, { hal: 'sirada', onceki: 'diske_alma' }), args.baslangic.__kanal);
    await screen.waitFor({ state: 'detached' });
    await release(page, 'import_batch');
    const result = page.locator('[data-sonuc="import_batch"]');
    await result.waitFor();
    assert.match(await result.textContent(), /6 clips added/);
    await until(page, 'short_clip_count');
    assert.deepEqual((await calls(page, 'short_clip_count'))[0], { after_id: 40 });
    await until(page, 'agir_kopyalari_hazirla');
    await page.close();
  });

  it('offloads and imports: one folder question, one source check, progress rows, the lock banner, the result and a relist', async () => {
    const page = await browser().open(
      answers({
        'plugin:dialog|open': { value: '/media/ana/RAID' },
        aktarim_kaynak_kontrol: { hold: true, value: { bulutta: [], yerel_sayisi: 6, tasima_onayi: [], bulutlar: [] } },
        offload_ve_aktar: { hold: true, value: { offload: OFFLOAD, aktarim: IMPORTED, aktarim_hatasi: null } },
        // the running job in its offload step, as the machine panel shows it
        makine_durumu: {
          value: {
            isler: [
              {
                id: 12,
                tur: 'diske_alma_ve_ice_aktarma',
                eylemler: [
                  { ad: 'duraklat', komut: 'makine_duraklat', args: { id: 12 } },
                  { ad: 'birak', komut: 'aktarma_birak', args: { id: 12 } },
                ],
              },
            ],
          },
        },
      }),
    );
    const screen = await openImport(page);
    await screen.locator('[data-yol="/media/ana/A001"] button').click();
    await screen.locator('[data-kart]').first().waitFor();
    // two quick presses: the second finds a check running and starts none
    await page.evaluate(() => {
      const b = document.querySelector('[data-eylem="diske-al-ve-aktar"]');
      b.click();
      b.click();
    });
    await until(page, 'aktarim_kaynak_kontrol');
    await page.waitForTimeout(300);
    assert.equal(await count(page, 'aktarim_kaynak_kontrol'), 1);
    assert.deepEqual((await calls(page, 'aktarim_kaynak_kontrol'))[0].secim, {
      tur: 'offload',
      kokler: [{ path: '/media/ana/A001', only: null }],
    });
    await release(page, 'aktarim_kaynak_kontrol');
    await until(page, 'offload_ve_aktar');
    const lists = await count(page, 'list_videos');
    await emit(page, 'iceaktar-ilerleme', {
      kaynak: '/media/ana/A001',
      done: 2,
      total: 6,
      sira: 1,
      adet: 1,
      atlandi: false,
      basarisiz: 0,
      bayt_biten: 4e8,
      bayt_toplam: 1e9,
      dosya: 'C0003.MP4',
    });
    const row = screen.locator('[data-ilerleme="/media/ana/A001"]');
    await row.waitFor();
    assert.match(await row.textContent(), /2 of 6 files · 400 MB \/ 1 GB/);
    await emit(page, 'telefon-kilit', { cihaz: "Ana's iPhone" });
    await screen.getByText("Ana's iPhone is locked: unlock it and the copy goes on.").waitFor();
    await shots(page, 'import-progress');
    await emit(page, 'telefon-kilit', { cihaz: null });
    await screen.locator('.telefon-kilit').waitFor({ state: 'detached' });
    // the screen's Stop is the job's own stop, with its id
    await screen.getByRole('button', { name: 'Stop' }).click();
    await until(page, 'aktarma_birak');
    assert.deepEqual((await calls(page, 'aktarma_birak'))[0], { id: 12 });
    await release(page, 'offload_ve_aktar');
    const result = screen.locator('[data-sonuc="offload_ve_aktar"]');
    await result.waitFor();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'list_videos').length > n, lists);
    await shots(page, 'import-result');
    await screen.getByRole('button', { name: 'Done' }).click();
    await screen.locator('[data-kart]').first().waitFor();
    await noViolations(page);
    await page.close();
  });

  it('browses a phone with at most four thumbnails at once and tells what the target holds already', async () => {
    const page = await browser().open(
      answers({
        link_telefon_kare: { hold: true, value: null },
        'plugin:dialog|open': { value: '/media/ana/RAID' },
        aktarim_kaynak_kontrol: { value: { bulutta: [], yerel_sayisi: 6, tasima_onayi: [], bulutlar: [] } },
        telefon_hedefte: { value: { toplam: 6, zaten: 2 } },
        offload_apply: { hold: true, value: OFFLOAD },
      }),
    );
    const screen = await openImport(page);
    await screen.locator('[data-yol="iphone:dev1"] button').click();
    await screen.locator('[data-kart="iphone:dev1/DCIM/IMG_0001.MOV"]').waitFor();
    assert.match(await screen.locator('[data-kart="iphone:dev1/DCIM/IMG_0001.MOV"] .kart-sayi').textContent(), /12 s/);
    await until(page, 'link_telefon_kare', 4);
    await page.waitForTimeout(300);
    assert.equal(await count(page, 'link_telefon_kare'), 4);
    await release(page, 'link_telefon_kare');
    await until(page, 'link_telefon_kare', 6);
    assert.equal(await screen.locator('[data-eylem="ice-aktar"]').count(), 0);
    await shots(page, 'import-phone');
    await screen.locator('[data-eylem="diske-al"]').click();
    await until(page, 'offload_apply');
    assert.deepEqual((await calls(page, 'telefon_hedefte'))[0], {
      kokler: [{ path: 'iphone:dev1', only: null }],
      hedef: '/media/ana/RAID',
    });
    await screen.getByText('2 videos are already at the target and are not copied again (of 6 chosen).').waitFor();
    await release(page, 'offload_apply');
    await screen.locator('[data-sonuc="offload_apply"]').waitFor();
    await page.close();
  });
});

describe('the disk menu', () => {
  const DISKS = [
    { yol: '/media/ana/A001', ad: 'A001', kart: true, kapasite: 64e9, bos: 20e9 },
    { yol: '/media/ana/RAID', ad: 'RAID', kart: false, kapasite: 4e12, bos: 1e12 },
  ];
  it('lists the disks every 3 s, names the program that holds a busy one and announces an eject', async () => {
    const page = await browser().open({
      ...clips(3),
      takili_diskler: { value: DISKS },
      eject_volume: {
        byArg: {
          '/media/ana/RAID': { error: 'corvak:error:{"key":"error.backend.volume_eject_busy","params":{"program":"vlc"}}' },
          '/media/ana/A001': { value: 'A001' },
        },
        arg: 'path',
      },
    });
    await ready(page);
    const menu = page.locator('.disk-menusu');
    await menu.getByRole('button', { name: '2 disks' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'takili_diskler').length >= 2, null, { timeout: 20_000 });
    await shots(page, 'disk-menu');
    await menu.locator('[data-disk="/media/ana/RAID"]').getByRole('menuitem').click();
    await menu.getByText("The disk is in use by vlc and can't be ejected yet.").waitFor();
    await menu.locator('[data-disk="/media/ana/A001"]').getByRole('menuitem').click();
    await page.getByText('A001 was ejected; it can be removed now.').first().waitFor();
    await page.close();
  });
});

describe('incoming media', () => {
  const CANDIDATES = [
    { yol: '/home/ana/Drop/a.mov', kaynak: '/home/ana/Drop', boyut: 100, mtime: 10, bulundu: 1 },
    { yol: '/home/ana/Drop/b.mov', kaynak: '/home/ana/Drop', boyut: 200, mtime: 20, bulundu: 1 },
    { yol: '/home/ana/Drop/c.mov', kaynak: '/home/ana/Drop', boyut: 300, mtime: 30, bulundu: 1 },
  ];
  const probe = (c, over = {}) => ({
    yol: c.yol,
    boyut: c.boyut,
    mtime: c.mtime,
    sure_ms: 61000,
    en: 3840,
    boy: 2160,
    video_tarihi: null,
    cekim_saat_dilimi: null,
    ...over,
  });
  it('probes two at a time, drops a stale answer, imports with kokler alone and lets the files go', async () => {
    const page = await browser().open({
      ...clips(3),
      incoming_media_candidates: { value: CANDIDATES },
      incoming_media_probe: {
        arg: 'path',
        byArg: {
          [CANDIDATES[0].yol]: { hold: true, value: probe(CANDIDATES[0]) },
          [CANDIDATES[1].yol]: { hold: true, value: probe(CANDIDATES[1], { boyut: 999 }) },
          [CANDIDATES[2].yol]: { hold: true, value: probe(CANDIDATES[2]) },
        },
      },
      import_batch: { value: IMPORTED },
    });
    await ready(page);
    await page.getByRole('button', { name: '3 new videos' }).click();
    const panel = page.getByRole('dialog', { name: 'New in watched folders' });
    await panel.waitFor();
    await until(page, 'incoming_media_probe', 2);
    await page.waitForTimeout(300);
    assert.equal(await count(page, 'incoming_media_probe'), 2);
    await release(page, 'incoming_media_probe');
    await until(page, 'incoming_media_probe', 3);
    await release(page, 'incoming_media_probe');
    await panel
      .locator(`[data-aday="${CANDIDATES[2].yol}"]`)
      .getByText(/61 s · 3840×2160/)
      .waitFor();
    assert.match(await panel.locator(`[data-aday="${CANDIDATES[0].yol}"] .gelen-ayrinti`).textContent(), /3840×2160/);
    assert.equal(await panel.locator(`[data-aday="${CANDIDATES[1].yol}"] .gelen-ayrinti`).textContent(), '…');
    await shots(page, 'incoming-media');
    await panel.getByRole('button', { name: 'Import 3 videos' }).click();
    await until(page, 'incoming_media_acknowledge');
    assert.deepEqual((await calls(page, 'import_batch'))[0], { kokler: CANDIDATES.map((c) => ({ path: c.yol, only: null })) });
    assert.deepEqual((await calls(page, 'incoming_media_acknowledge'))[0], { paths: CANDIDATES.map((c) => c.yol) });
    await panel.locator('[data-sonuc="import_batch"]').waitFor();
    await page.close();
  });

  it('keeps the files offered after a stopped import', async () => {
    const page = await browser().open({
      ...clips(1),
      incoming_media_candidates: { value: CANDIDATES.slice(0, 1) },
      import_batch: { value: { ...IMPORTED, iptal: true } },
    });
    await ready(page);
    await page.getByRole('button', { name: '1 new video' }).click();
    await page.getByRole('button', { name: 'Import 1 video' }).click();
    await page.locator('[data-sonuc="import_batch"]').waitFor();
    assert.equal(await count(page, 'incoming_media_acknowledge'), 0);
    await page.close();
  });

  it('adds several watched folders from one dialog one after another and removes one', async () => {
    const page = await browser().open({
      ...clips(1),
      incoming_media_sources: {
        seq: [
          { value: [] },
          {
            value: [
              { yol: '/srv/in', eklendi: 1 },
              { yol: '/srv/cam', eklendi: 2 },
            ],
          },
        ],
      },
      'plugin:dialog|open': { value: ['/srv/in', '/srv/cam'] },
    });
    await ready(page);
    await page.locator('.workspace-header').getByRole('button', { name: 'Settings' }).click();
    const settings = page.locator('.izlenen-klasorler');
    await settings.getByText('No folder is watched.', { exact: false }).waitFor();
    await settings.getByRole('button', { name: 'Add folders…' }).click();
    await settings.locator('[data-izlenen="/srv/cam"]').waitFor();
    const [dialog] = await calls(page, 'plugin:dialog|open');
    assert.equal(dialog.options.multiple, true);
    assert.deepEqual(await calls(page, 'incoming_media_add'), [{ path: '/srv/in' }, { path: '/srv/cam' }]);
    await shots(page, 'watched-folders');
    await settings.getByRole('button', { name: 'Stop watching in' }).click();
    await until(page, 'incoming_media_remove');
    assert.deepEqual((await calls(page, 'incoming_media_remove'))[0], { path: '/srv/in' });
    await page.close();
  });
});

describe('the ways in', () => {
  it('Ctrl+O and the empty library welcome screen open the import screen', async () => {
    const page = await browser().open({ mounted_volumes: { value: SOURCES } });
    await ready(page);
    await page.locator('.karsilama').getByRole('button').first().click();
    const screen = page.getByRole('dialog', { name: 'Import' });
    await screen.waitFor();
    await screen.getByRole('button', { name: 'Close window' }).click();
    await screen.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+o');
    await screen.waitFor();
    await page.close();
  });
});
