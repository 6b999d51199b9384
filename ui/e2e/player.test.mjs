import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { calls, emit, ready, shot, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

// A flat-coloured clip (R 0x33, G 0x66, B 0x99) the fake asset scheme serves.
const scratch = mkdtempSync(join(tmpdir(), 'corvak-player-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const clipFile = join(scratch, 'A001.webm');
execFileSync('ffmpeg', [
  '-v',
  'error',
  '-f',
  'lavfi',
  '-i',
  'color=c=0x336699:s=160x120:r=25:d=4',
  '-c:v',
  'libvpx',
  '-b:v',
  '300k',
  '-y',
  clipFile,
]);
const clipBytes = readFileSync(clipFile);
// Range answers as the media endpoint gives them, so the clip can be sought.
const serveClips = (page) =>
  page.route('**/__asset/**', (route) => {
    const m = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range ?? '');
    if (!m) return route.fulfill({ status: 200, contentType: 'video/webm', headers: { 'accept-ranges': 'bytes' }, body: clipBytes });
    const start = Number(m[1]);
    const end = m[2] ? Math.min(Number(m[2]), clipBytes.length - 1) : clipBytes.length - 1;
    return route.fulfill({
      status: 206,
      contentType: 'video/webm',
      headers: { 'accept-ranges': 'bytes', 'content-range': `bytes ${start}-${end}/${clipBytes.length}` },
      body: clipBytes.subarray(start, end + 1),
    });
  });

const ROW = {
  id: 1,
  name: 'A001.webm',
  path: '/v/A001.webm',
  file_name: 'A001.webm',
  fps: 25,
  duration_ms: 4000,
  width: 160,
  height: 120,
  size: 2000,
  oynatma: 'dogrudan',
  proxy_path: null,
  state: null,
};
const zarf = Array.from({ length: 100 }, (_, i) => (i >= 25 && i < 28 ? 255 : 120 + (i % 7) * 10));
const TRACE = {
  sure_ms: 4000,
  adim_ms: 40,
  ort_db: -20,
  tepe_db: -1,
  zarf,
  olaylar: [{ tur: 'patlama', bas_ms: 1000, son_ms: 1120 }],
  dinlenebilir: false,
  dalga: [],
  dalga_ms: 0,
};

function answers(over = {}, settings = { 'oynatici.yerel': { value: '0' } }) {
  return {
    list_videos: { value: [ROW, { ...ROW, id: 2, name: 'A002.webm', path: '/v/A002.webm' }] },
    library_stats: { value: { count: 2, sirada: 0, kararsiz: 0, reddedilen: 0, klasorlenen: 0, teslim: 0 } },
    get_setting: { arg: 'key', byArg: settings, otherwise: { value: null } },
    ses_izi: { value: TRACE },
    ses_izi_iste: { value: false },
    defolar: {
      value: [
        { bas_ms: 2000, son_ms: 3000, tur: 'bulanik', guc: 0.4 },
        { bas_ms: 500, son_ms: 500, tur: 'sarsinti', guc: null },
      ],
    },
    kare_zamanlari: { value: [] },
    ...over,
  };
}

const videoTime = (page) => page.evaluate(() => document.querySelector('.space video')?.currentTime ?? -1);

async function openSpace(page) {
  await ready(page);
  await page.getByText('A001.webm').first().waitFor();
  await page.keyboard.press('Space');
  await page.waitForSelector('.space video');
}

describe('the Space view', () => {
  it('plays the clip with its waveform, icons and defect marks, steps frames and saves a frame', async () => {
    const page = await browser().open(
      answers({
        kare_onerisi: { value: { ad: 'A001_0-00-00-13.png', klasor: '/home/u/Kareler/' } },
        'plugin:dialog|save': { value: '/home/u/Kareler/A001.png' },
        kare_kaydet: { value: '/home/u/Kareler/A001.png' },
      }),
      { before: serveClips },
    );
    await openSpace(page);
    await page.waitForFunction(() => document.querySelector('.space video').currentTime > 0.3);
    await page.waitForSelector('.sp-dalga canvas[data-cizili]');
    assert.deepEqual(await calls(page, 'ses_izi'), [{ id: 1 }]);
    // one mark for the blur range; the range without a length draws none
    const marks = page.locator('.sp-defo');
    assert.equal(await marks.count(), 1);
    assert.equal(await marks.getAttribute('data-ipucu'), '0:02–0:03 · out of focus');
    assert.match(await page.locator('.space .gorunmez').textContent(), /Defects: 0:02–0:03 out of focus/);
    await shot(page, 'player-space');

    // the clipping icon seeks 0.4 s before its event
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.querySelector('.space video').paused);
    await page.locator('.sp-ses-simge.sp-patlama').click();
    assert.ok(Math.abs((await videoTime(page)) - 0.6) < 0.05, String(await videoTime(page)));
    await page.locator('.sp-ses-simge.sp-odak').click();
    assert.ok(Math.abs((await videoTime(page)) - 1.6) < 0.05);

    // arrows step one frame (25 fps) from the middle of the frame shown
    await page.keyboard.press('ArrowRight');
    const one = await videoTime(page);
    assert.ok(Math.abs(one - 1.66) < 0.002, String(one));
    await page.keyboard.press('ArrowRight');
    assert.ok(Math.abs((await videoTime(page)) - 1.7) < 0.002);
    await page.keyboard.press('ArrowLeft');
    assert.ok(Math.abs((await videoTime(page)) - 1.66) < 0.002);
    await page.keyboard.press('Shift+ArrowRight');
    assert.ok(Math.abs((await videoTime(page)) - 2.66) < 0.002);

    // P saves the frame shown: proposal, the save chooser with its default path, the grab
    await page.keyboard.press('p');
    await until(page, 'kare_kaydet');
    assert.deepEqual(await calls(page, 'kare_onerisi'), [{ id: 1, ms: 2660 }]);
    assert.deepEqual(await calls(page, 'plugin:dialog|save'), [
      {
        options: {
          title: 'Save frame',
          filters: [{ name: 'PNG', extensions: ['png'] }],
          defaultPath: '/home/u/Kareler/A001_0-00-00-13.png',
        },
      },
    ]);
    assert.deepEqual(await calls(page, 'kare_kaydet'), [{ id: 1, ms: 2660, hedefYol: '/home/u/Kareler/A001.png' }]);
    await until(page, 'notify');
    const [saved] = await calls(page, 'notify');
    assert.deepEqual(
      { kaynak: saved.kaynak, seviye: saved.seviye, anahtar: saved.anahtar, eylem: saved.eylem, veri: JSON.parse(saved.veri) },
      {
        kaynak: 'kare',
        seviye: 'bilgi',
        anahtar: 'space.kare_kaydedildi',
        eylem: 'reveal',
        veri: { path: '/home/u/Kareler/A001.png', name: 'A001.png' },
      },
    );

    // the clip in view and the ones after it went to the analysis first
    assert.deepEqual(await calls(page, 'sense_oncelik'), [{ fileIds: [1, 2] }]);

    // Escape closes the view, and the analysis hears that nothing is in view
    await page.keyboard.press('Escape');
    await page.waitForSelector('.space', { state: 'detached' });
    await until(page, 'sense_oncelik', 2);
    assert.deepEqual((await calls(page, 'sense_oncelik')).at(-1), { fileIds: [] });
    await page.close();
  });

  it('refreshes the trace on its event and ignores defect events of another clip', async () => {
    const page = await browser().open(
      answers({
        ses_izi: { seq: [{ value: { ...TRACE, olaylar: [] } }, { value: TRACE }] },
        defolar: { seq: [{ value: [] }, { value: [{ bas_ms: 0, son_ms: 1000, tur: 'sarsinti', guc: 1 }] }] },
      }),
      { before: serveClips },
    );
    await openSpace(page);
    await until(page, 'ses_izi_iste');
    assert.equal(await page.locator('.sp-ses-simge.sp-patlama').count(), 0);
    await emit(page, 'ses-izi-hazir', { id: 1 });
    await page.locator('.sp-ses-simge.sp-patlama').waitFor();
    await emit(page, 'defolar-hazir', { id: 2 });
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.sp-defo').count(), 0);
    await emit(page, 'defolar-hazir', { id: 1 });
    await page.locator('.sp-defo').waitFor();
    await page.close();
  });

  it('plays the head copy of a heavy clip, then the full copy after proxy-ready', async () => {
    const heavy = { ...ROW, oynatma: 'yalniz_kopya' };
    const page = await browser().open(
      answers({
        list_videos: { value: [heavy, { ...ROW, id: 2 }] },
        ensure_proxy: { value: '/d/proxies/abc-v3.bas.mp4' },
        cancel_proxy: { value: false },
      }),
      { before: serveClips },
    );
    await openSpace(page);
    assert.deepEqual(await calls(page, 'ensure_proxy'), [{ id: 1 }]);
    const src = () => page.evaluate(() => document.querySelector('.space video').getAttribute('src'));
    assert.match(await src(), /abc-v3\.bas\.mp4$/);
    await emit(page, 'proxy-ready', { id: 1, path: '/d/proxies/abc-v3.mp4' });
    await page.waitForFunction(() => /abc-v3\.mp4$/.test(document.querySelector('.space video').getAttribute('src')));
    await page.waitForFunction(() => document.querySelector('.space video').currentTime > 0.1);
    await page.close();
  });

  it("draws the waveform in the theme's text colour, and again when the theme changes", async () => {
    const page = await browser().open(answers(), { before: serveClips });
    await openSpace(page);
    await page.waitForSelector('.sp-dalga canvas[data-cizili]');
    // the brightness of the drawn grey pixels (clipping is drawn red and left out)
    const grey = () =>
      page.evaluate(() => {
        const c = document.querySelector('.sp-dalga canvas');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let sum = 0;
        let n = 0;
        for (let i = 0; i < d.length; i += 4)
          if (d[i + 3] > 0 && Math.abs(d[i] - d[i + 2]) < 40) ((sum += (d[i] + d[i + 1] + d[i + 2]) / 3), n++);
        return n ? sum / n : -1;
      });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => true);
    const dark = await grey();
    assert.ok(dark > 160, `dark theme ${dark}`);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForTimeout(150);
    const light = await grey();
    assert.ok(light >= 0 && light < 100, `light theme ${light}`);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.close();
  });

  it("shows the clip's transcript beside the player: unsure words, the sentence playing, seeking, correcting and saving", async () => {
    const first = [500, 'deniz çok güzel', [90, 42, 70], 1500, 400];
    const second = [2000, 'ikinci cümle', null, null, 2000];
    const page = await browser().open(
      answers({
        klip_konusmasi: {
          seq: [
            { value: { hal: 'var', cumleler: [first, second], dil: 'tr', dil_kipi: 'otomatik' } },
            { value: { hal: 'var', cumleler: [[500, 'deniz pek güzel', [], 1500, 400], second], dil: 'tr', dil_kipi: 'otomatik' } },
          ],
        },
        konusma_duzelt: { seq: [{ value: false }, { value: true }] },
        konusma_disa_kaydet: { value: { kaydedildi: true, ham_yok: true } },
      }),
      { before: serveClips },
    );
    await openSpace(page);
    const panel = page.locator('.space .konusma-paneli');
    await panel.locator('.konusma-cumle').nth(1).waitFor();
    assert.deepEqual(await calls(page, 'klip_konusmasi'), [{ fileId: 1 }]);
    // only the word under 50 is marked, with its percentage
    const unsure = panel.locator('.konusma-suphe');
    assert.equal(await unsure.count(), 1);
    assert.equal(await unsure.textContent(), 'çok');
    assert.equal(await unsure.getAttribute('data-ipucu'), 'Unsure word (42%)');
    // the sentence starts give the time line its speech ranges
    assert.ok((await page.locator('.sp-cizgi .sp-konusma').count()) >= 1);

    // a sentence's time seeks there, and the sentence under the playhead is lit
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.querySelector('.space video').paused);
    await panel.locator('[data-ms="2000"] .konusma-an').click();
    await page.waitForFunction(() => Math.abs(document.querySelector('.space video').currentTime - 2) < 0.05);
    await page.locator('.konusma-simdi[data-ms="2000"]').waitFor();
    await panel.locator('[data-ms="400"] .konusma-an').click();
    await page.locator('.konusma-simdi[data-ms="400"]').waitFor();

    // an unchanged text sends nothing; Escape closes the editor, not the view
    await panel.locator('[data-ms="400"] .konusma-duzenle').click();
    await panel.locator('textarea').fill('  deniz  çok güzel ');
    await page.keyboard.press('Enter');
    await panel.locator('textarea').waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'konusma_duzelt'), []);
    await panel.locator('[data-ms="400"] .konusma-duzenle').click();
    await page.keyboard.press('Escape');
    await panel.locator('textarea').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.space').count(), 1);

    // typed blanks and letters stay in the editor (no frame saved, the view stays open);
    // a false answer keeps it open, a true one shows the stored correction
    await panel.locator('[data-ms="400"] .konusma-duzenle').click();
    await panel.locator('textarea').fill('');
    await page.keyboard.type(' deniz  pek güzel ');
    await page.keyboard.press('Enter');
    await until(page, 'konusma_duzelt');
    assert.deepEqual(await calls(page, 'konusma_duzelt'), [{ fileId: 1, ms: 400, metin: 'deniz pek güzel' }]);
    await panel.getByRole('alert').waitFor();
    assert.equal(await panel.getByRole('alert').textContent(), "The correction wasn't saved.");
    assert.equal(await panel.locator('textarea').count(), 1);
    assert.deepEqual(await calls(page, 'kare_onerisi'), []);
    assert.equal(await page.locator('.space').count(), 1);
    await themeShots(page, 'player-transcript-editing');
    await page.keyboard.press('Enter');
    await panel.locator('textarea').waitFor({ state: 'detached' });
    await until(page, 'klip_konusmasi', 2);
    await page.waitForFunction(
      () => document.querySelector('.konusma-cumle[data-ms="400"] .konusma-metin')?.textContent === 'deniz pek güzel',
    );
    assert.equal(await unsure.count(), 0);

    // the two save buttons name their form
    await panel.getByRole('button', { name: 'Save as text' }).click();
    await panel.getByRole('button', { name: 'Save as SRT' }).click();
    await until(page, 'konusma_disa_kaydet', 2);
    assert.deepEqual(await calls(page, 'konusma_disa_kaydet'), [
      { fileId: 1, bicim: 'txt' },
      { fileId: 1, bicim: 'srt' },
    ]);
    await themeShots(page, 'player-transcript');
    await page.close();
  });

  it('keeps both corrections when the reload after the first answers after the reload after the second', async () => {
    const old = [
      [500, 'deniz çok güzel', null, 1500, 400],
      [2000, 'ikinci cümle', null, null, 2000],
    ];
    const first = [[500, 'deniz pek güzel', [], 1500, 400], old[1]];
    const both = [first[0], [2000, 'ikinci satır', [], null, 2000]];
    const view = (cumleler) => ({ hal: 'var', cumleler, dil: 'tr', dil_kipi: 'otomatik' });
    const page = await browser().open(
      answers({
        // the reload after the first correction is slow, the one after the second is not
        klip_konusmasi: { seq: [{ value: view(old) }, { value: view(first), delay: 800 }, { value: view(both) }] },
        konusma_duzelt: { value: true },
      }),
      { before: serveClips },
    );
    await openSpace(page);
    const panel = page.locator('.space .konusma-paneli');
    await panel.locator('.konusma-cumle').nth(1).waitFor();
    await panel.locator('[data-ms="400"] .konusma-duzenle').click();
    await panel.locator('textarea').fill('deniz pek güzel');
    await page.keyboard.press('Enter');
    await until(page, 'klip_konusmasi', 2);
    await panel.locator('[data-ms="2000"] .konusma-duzenle').click();
    await panel.locator('textarea').fill('ikinci satır');
    await page.keyboard.press('Enter');
    await until(page, 'klip_konusmasi', 3);
    // well after the slow answer came in
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'klip_konusmasi').every((c) => c.end !== null));
    await page.waitForTimeout(200);
    const shown = await panel.locator('.konusma-metin').allTextContents();
    assert.deepEqual(shown, ['deniz pek güzel', 'ikinci satır']);
    await page.close();
  });

  it('says when the clip has no speech, and shows no panel for a transcript it cannot show', async () => {
    for (const [answer, text] of [
      [{ value: { hal: 'bos', cumleler: [], dil: null, dil_kipi: null } }, 'No speech in this clip.'],
      [{ value: { hal: 'yok', cumleler: [], dil: null, dil_kipi: null } }, null],
      [{ error: 'poisoned lock: another task failed inside' }, null],
    ]) {
      const page = await browser().open(answers({ klip_konusmasi: answer }), { before: serveClips });
      await openSpace(page);
      await until(page, 'klip_konusmasi');
      await page.waitForTimeout(100);
      const panel = page.locator('.space .konusma-paneli');
      if (text) assert.equal(await panel.locator('p').textContent(), text);
      else assert.equal(await panel.count(), 0);
      await page.close();
    }
  });

  it("keeps the clip's scenes and camera markers on its time line: I marks a scene, a marker seeks", async () => {
    const scene = { id: 5, start_ms: 1000, end_ms: 2000, title: 'Entry', note: null };
    const page = await browser().open(
      answers({
        clip_ranges: { seq: [{ value: [scene] }, { value: [scene, { id: 6, start_ms: 2020, end_ms: 3000, title: null, note: null }] }] },
        add_clip_range: { value: 6 },
        link_kamera_isaretleri: { value: [{ an_ms: 3000, kamera: 'GoPro' }] },
        link_parca: { value: { kayit: 'GX01', sira: 2, toplam: 3, sure_ms: 12000, ids: [1, 2, 3] } },
      }),
      { before: serveClips },
    );
    await openSpace(page);
    await page.locator('.sp-zaman [data-aralik="5"]').waitFor();
    assert.deepEqual(await calls(page, 'clip_ranges'), [{ fileId: 1 }]);
    assert.deepEqual(await calls(page, 'link_kamera_isaretleri'), [{ id: 1 }]);
    await page.keyboard.press('k');
    await page.waitForFunction(() => document.querySelector('.space video').paused);
    // the marker at 3 s seeks there
    await page.locator('.sp-zaman [data-kamera-isaret="3"] button').click();
    await page.waitForFunction(() => Math.abs(document.querySelector('.space video').currentTime - 3) < 0.05);
    // I at one frame, one second back, I again: one scene between the two playheads
    await page.keyboard.press('i');
    const first = await videoTime(page);
    await page.keyboard.press('Shift+ArrowLeft');
    const second = await videoTime(page);
    assert.ok(first - second > 0.9, `${first} ${second}`);
    await page.keyboard.press('i');
    await until(page, 'add_clip_range');
    assert.deepEqual(await calls(page, 'add_clip_range'), [
      { fileId: 1, startMs: Math.round(second * 1000), endMs: Math.round(first * 1000) },
    ]);
    await until(page, 'clip_ranges', 2);
    await page.locator('.sp-zaman [data-aralik="6"]').waitFor();
    // the second press closed the scene: none is left open
    assert.equal(await page.locator('.aralik-acik').count(), 0);
    await themeShots(page, 'player-ranges');
    await page.close();
  });
});

/** A 2-point cube: the identity, with `first` as its first point and an optional domain. */
const cube = (first = '0 0 0', domain = '') =>
  ['TITLE "Look"', 'LUT_3D_SIZE 2', domain, first, '1 0 0', '0 1 0', '1 1 0', '0 0 1', '1 0 1', '0 1 1', '1 1 1'].join('\n');

// Reads the LUT canvas right after the player drew the next presented frame.
const lutPixel = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const video = document.querySelector('.space video');
        video.requestVideoFrameCallback(() => {
          const canvas = document.querySelector('canvas[data-lut]');
          const gl = canvas.getContext('webgl2');
          const px = new Uint8Array(4);
          gl.readPixels(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
          resolve([...px.slice(0, 3)]);
        });
      }),
  );
const near = (got, want) =>
  assert.ok(
    got.every((v, i) => Math.abs(v - want[i]) <= 12),
    `${got} vs ${want}`,
  );

describe('the LUT preview', () => {
  it('draws the frame through the cube, clamps below the domain and turns off on a lost context', async () => {
    const page = await browser().open(answers({ lut_oku: { value: { yol: '/d/lut/1717000000000-Look.cube', metin: cube() } } }), {
      before: serveClips,
    });
    await openSpace(page);
    // a loaded cube makes every video cross-origin, even while switched off
    assert.equal(await page.locator('.space video').getAttribute('crossorigin'), 'anonymous');
    const toggle = page.getByRole('button', { name: 'LUT preview' });
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    assert.equal(await page.locator('canvas[data-lut]').count(), 0);
    await page.keyboard.press('l');
    await page.waitForSelector('canvas.sp-lut-tuval.sp-acik');
    near(await lutPixel(page), [0x33, 0x66, 0x99]);
    assert.match(await page.locator('.sp-ipucu').textContent(), /The LUT isn't applied to the photo\./);
    await shot(page, 'player-lut-identity');

    await page.evaluate(() =>
      document.querySelector('canvas[data-lut]').getContext('webgl2').getExtension('WEBGL_lose_context').loseContext(),
    );
    await until(page, 'notify');
    assert.deepEqual(
      (await calls(page, 'notify')).map((n) => [n.kaynak, n.seviye, n.anahtar]),
      [['lut', 'eksik', 'lut.hata.webgl']],
    );
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    assert.equal(await page.locator('canvas[data-lut]').count(), 0);
    await page.close();
  });

  it('maps a colour below the domain to the first point', async () => {
    const page = await browser().open(
      answers({ lut_oku: { value: { yol: '/d/lut/1-Green.cube', metin: cube('0 1 0', 'DOMAIN_MIN 0.7 0.7 0.7') } } }),
      { before: serveClips },
    );
    await openSpace(page);
    await page.keyboard.press('l');
    await page.waitForSelector('canvas.sp-lut-tuval.sp-acik');
    near(await lutPixel(page), [0, 255, 0]);
    await shot(page, 'player-lut-green');
    await page.close();
  });

  it('imports, selects and removes a LUT from the settings', async () => {
    const page = await browser().open(
      answers({
        'plugin:dialog|open': { seq: [{ value: '/home/u/Look.cube' }, { value: '/home/u/Flat.cube' }] },
        lut_ice_al: {
          seq: [
            { value: { yol: '/d/lut/1717000000000-Look.cube', metin: cube() } },
            { value: { yol: '/d/lut/1717000000001-Flat.cube', metin: 'LUT_1D_SIZE 2' } },
          ],
        },
        lut_sec: { value: null },
      }),
    );
    await ready(page);
    await page.keyboard.press('Control+,');
    const row = page.locator('.lut-satir');
    await row.waitFor();
    assert.equal(await row.locator('.lut-ad').textContent(), 'None selected');
    await row.getByRole('button', { name: 'Choose…' }).click();
    await until(page, 'lut_sec');
    assert.deepEqual(await calls(page, 'lut_ice_al'), [{ kaynak: '/home/u/Look.cube' }]);
    assert.deepEqual(await calls(page, 'lut_sec'), [{ yol: '/d/lut/1717000000000-Look.cube' }]);
    await page.waitForFunction(() => document.querySelector('.lut-ad').textContent === 'Look');
    // a 1D table is refused with its notice and leaves the selection as it was
    await row.getByRole('button', { name: 'Choose…' }).click();
    await until(page, 'notify');
    assert.deepEqual(
      (await calls(page, 'notify')).map((n) => [n.kaynak, n.anahtar]),
      [['lut', 'lut.hata.tek_boyutlu']],
    );
    assert.equal((await calls(page, 'lut_sec')).length, 1);
    assert.equal(await row.locator('.lut-ad').textContent(), 'Look');
    await row.getByRole('button', { name: 'Remove' }).click();
    await page.waitForFunction(() => document.querySelector('.lut-ad').textContent === 'None selected');
    assert.deepEqual((await calls(page, 'lut_sec')).at(-1), { yol: null });
    await page.close();
  });
});

describe('the native-player glue', () => {
  it('opens, configures on the first ready event, and gives way to the web video on an error', async () => {
    const page = await browser().open(
      answers(
        {
          yerel_ac: { value: null },
          yerel_hazirla: { value: null },
          yerel_durum: { value: { acilis: 1, an: 0, sure: 4, oynuyor: false, hazir: true, goruntu_hazir: true, dusen_kare: 0 } },
          yerel_komut: { value: null },
          yerel_konum: { value: null },
        },
        {},
      ),
      { before: serveClips },
    );
    await ready(page);
    await page.getByText('A001.webm').first().waitFor();
    await page.keyboard.press('Space');
    await page.waitForSelector('.space .sp-yerel-yuzey');
    await until(page, 'yerel_hazirla');
    const [opened] = await calls(page, 'yerel_ac');
    assert.deepEqual(opened, { yol: '/v/A001.webm', acilis: opened.acilis, x: 0, y: 0, w: 0, h: 0 });
    assert.deepEqual(await calls(page, 'yerel_hazirla'), [{ yollar: ['/v/A002.webm'] }]);
    await until(page, 'yerel_konum');
    assert.equal((await calls(page, 'yerel_konum'))[0].yuzey, 'Space');
    await shot(page, 'player-native-surface');
    await emit(page, 'yerel-hazir', { acilis: opened.acilis + 5, goruntu_hazir: true });
    await emit(page, 'yerel-hazir', { acilis: opened.acilis, goruntu_hazir: true });
    await until(page, 'yerel_komut', 5);
    const sent = (await calls(page, 'yerel_komut')).map((a) => `${a.tur}=${a.deger ?? JSON.stringify(a.lut)}`);
    assert.deepEqual(sent.slice(0, 5), ['doldur=0', 'hdr=1', 'ses=1', 'dongu=1', 'lut=null']);
    assert.equal((await calls(page, 'yerel_durum')).length >= 1, true);
    await emit(page, 'yerel-hata', { acilis: opened.acilis, mesaj: 'decode' });
    await page.waitForSelector('.space video');
    await page.keyboard.press('Escape');
    await until(page, 'yerel_kapat');
    await page.close();
  });

  it('keeps its surface placed and see-through once the player is ready', async () => {
    const page = await browser().open(
      answers(
        {
          yerel_ac: { value: null },
          yerel_hazirla: { value: null },
          yerel_durum: { value: { acilis: 1, an: 0, sure: 4, oynuyor: false, hazir: true, goruntu_hazir: true, dusen_kare: 0 } },
          yerel_komut: { value: null },
          yerel_konum: { value: null },
        },
        {},
      ),
      { before: serveClips },
    );
    await ready(page);
    await page.getByText('A001.webm').first().waitFor();
    await page.keyboard.press('Space');
    await page.waitForSelector('.space .sp-yerel-yuzey');
    await until(page, 'yerel_konum');
    const [opened] = await calls(page, 'yerel_ac');
    await emit(page, 'yerel-hazir', { acilis: opened.acilis, goruntu_hazir: true });
    await until(page, 'yerel_komut', 5);
    // well after the surface reported again on readiness
    await page.waitForTimeout(500);
    const last = (await calls(page, 'yerel_konum')).at(-1);
    assert.equal(last.gorunur, true, JSON.stringify(last));
    assert.ok(last.w > 100 && last.h > 100, JSON.stringify(last));
    // nothing of the page paints over the picture under it
    const paint = await page.evaluate(() => {
      const bg = (el) => getComputedStyle(el).backgroundColor;
      return {
        html: bg(document.documentElement),
        body: bg(document.body),
        space: bg(document.querySelector('.space')),
        picture: bg(document.querySelector('.sp-resim')),
        library: getComputedStyle(document.querySelector('.govde')).opacity,
      };
    });
    assert.deepEqual(paint, {
      html: 'rgba(0, 0, 0, 0)',
      body: 'rgba(0, 0, 0, 0)',
      space: 'rgba(0, 0, 0, 0)',
      picture: 'rgba(0, 0, 0, 0)',
      library: '0',
    });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.space', { state: 'detached' });
    // the library shows again once the view is closed
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.govde')).opacity), '1');
    await page.close();
  });
});
