import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, ready, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();
const noViolations = async (page) => assert.deepEqual(await page.evaluate(() => window.__csp), []);

const stored = [
  {
    id: 7,
    an: 1765900000,
    seviye: 'kritik',
    anahtar: 'notifications.missing_files',
    veri: '{"count":3}',
    eylem: 'relink',
    okundu: 0,
    tekrar: 1,
  },
  { id: 5, an: 1765890000, seviye: 'bilgi', anahtar: 'backup.created', veri: null, eylem: 'open_backups', okundu: 1, tekrar: 1 },
  { id: 4, an: 1765880000, seviye: 'eksik', anahtar: 'notifications.error.import', veri: '{}', eylem: null, okundu: 1, tekrar: 3 },
];
const noticeAnswers = {
  ...clips(6),
  notifications: { value: stored },
  notify: { value: { yeni: true, id: 7 } },
  missing_count: { value: 3 },
};

describe('notification center', () => {
  it('checks for ffmpeg once the first rows are in, and a missing one gives its notice', async () => {
    const page = await browser().open({
      ...clips(3),
      // no rows yet: nothing ahead on the listing's channel either
      list_videos: { ...clips(3).list_videos, hold: true, noFirstScreen: true },
      tooling: { value: { ffprobe: true, ffmpeg: false } },
      notify: { value: { yeni: true, id: 9 } },
    });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'list_videos'));
    await page.waitForTimeout(300);
    assert.equal((await calls(page, 'tooling')).length, 0);
    await page.evaluate(() => window.__fakeRelease('list_videos'));
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === 'ffmpeg.missing'));
    assert.equal((await calls(page, 'tooling')).length, 1);
    await page.close();
  });

  it('a new standing notice toasts; opening the bell hides the toast and marks rows read', async () => {
    const page = await browser().open(noticeAnswers);
    await ready(page);
    const toast = page.locator('.tost');
    await toast.waitFor();
    assert.equal(await toast.locator('.tost-baslik').textContent(), "3 files can't be reached.");
    await shot(page, 'toast');
    const notify = await calls(page, 'notify');
    assert.deepEqual(notify[0], {
      seviye: 'kritik',
      anahtar: 'notifications.missing_files',
      veri: '{"count":3}',
      eylem: 'relink',
      kaynak: 'missing',
      imza: '3',
      yeniOlay: false,
      tekrarSay: false,
      durum: true,
    });

    await page.getByRole('button', { name: 'Notifications: a decision is waiting' }).click();
    await page.locator('.bildirim-panel').waitFor();
    assert.equal(await toast.count(), 0);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notifications_mark_read'));
    assert.deepEqual((await calls(page, 'notifications_mark_read'))[0], { ids: [7] });
    assert.equal(await page.locator('.bildirim-panel h3').first().textContent(), 'Needs attention');
    assert.equal(await page.getByText('3 times').count(), 1);
    await shot(page, 'bell-panel');

    await page.getByRole('button', { name: 'Find files' }).first().click();
    await noViolations(page);
    await page.close();
  });

  it('a failed first-run model installation is one notice, asked on opening and told by its event', async () => {
    const corrupt = 'corvak:error:{"key":"error.backend.download_corrupt"}';
    const page = await browser().open({ ...clips(2), sense_tohum_durumu: { error: corrupt }, notify: { value: { yeni: true, id: 9 } } });
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify'));
    const first = (await calls(page, 'notify')).filter((n) => n.kaynak === 'analysis-error');
    assert.equal(first.length, 1);
    assert.equal(first[0].anahtar, 'error.backend.download_corrupt');
    assert.equal(first[0].seviye, 'kritik');
    await page.evaluate((text) => window.__fakeEmit('sense_seed_error', text), corrupt);
    await page.waitForTimeout(300);
    const all = (await calls(page, 'notify')).filter((n) => n.kaynak === 'analysis-error');
    assert.ok(
      all.every((n) => n.imza === first[0].imza),
      'the event and the answer share one signature',
    );
    await noViolations(page);
    await page.close();
  });

  it('a model download stopped half-way is offered at start and resumed from the bell', async () => {
    const resumable = {
      id: 9,
      an: 1765900000,
      seviye: 'eksik',
      anahtar: 'download.unfinished',
      veri: '{"name":"Sound scenes","done":"1.2 MB","total":"5 MB","downloadId":"plugin:ses:a"}',
      eylem: 'resume_download',
      okundu: 0,
      tekrar: 1,
    };
    const page = await browser().open({
      ...clips(2),
      unfinished_downloads: { value: [{ id: 'plugin:ses:a', ad: 'Sound scenes', inen: 1234000, toplam: 5000000 }] },
      notifications: { value: [resumable] },
      notify: { value: { yeni: false, id: 9 } },
      plugin_download_model: { value: null },
    });
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === 'download.unfinished'));
    const offered = (await calls(page, 'notify')).find((n) => n.anahtar === 'download.unfinished');
    assert.deepEqual(
      [offered.seviye, offered.eylem, offered.kaynak, offered.imza, JSON.parse(offered.veri)],
      [
        'eksik',
        'resume_download',
        'yarim-indirme-plugin:ses:a',
        'plugin:ses:a:1234000',
        { name: 'Sound scenes', done: '1.2 MB', total: '5 MB', downloadId: 'plugin:ses:a' },
      ],
    );

    await page.getByRole('button', { name: /^Notifications/ }).click();
    await page.locator('.bildirim-panel').waitFor();
    await page.getByText('The download of Sound scenes stopped at 1.2 MB of 5 MB.').waitFor();
    await shot(page, 'unfinished-download');
    const asked = (await calls(page, 'unfinished_downloads')).length;
    await page.getByRole('button', { name: 'Resume download' }).click();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'unfinished_downloads').length > n, asked);
    assert.deepEqual(await calls(page, 'plugin_download_model'), [{ id: 'ses', model: 'a' }]);
    await noViolations(page);
    await page.close();
  });

  it('the crash dialog of the last run: dismissing deletes the report', async () => {
    const page = await browser().open({
      check_crash_report: {
        value: {
          tur: 'crash',
          surum: '0.9.1',
          macos_surumu: 'Debian GNU/Linux 12',
          metin: 'JS Hatası: boom',
          gunluk_ozeti: 'index.js:12:4\nTypeError: x is undefined',
        },
      },
      delete_crash_report: { error: 'no report' },
    });
    await ready(page);
    const dialog = page.getByRole('dialog', { name: 'Corvak closed unexpectedly' });
    await dialog.waitFor();
    await page.getByText('Log summary').click();
    await shot(page, 'crash-dialog');
    await page.getByRole('button', { name: "Don't send" }).click();
    assert.equal(await dialog.count(), 0);
    assert.equal((await calls(page, 'delete_crash_report')).length, 1);
    await noViolations(page);
    await page.close();
  });
});

describe('machine panel', () => {
  const snapshot = {
    isler: [
      {
        id: 11,
        tur: 'diske_alma',
        ad: 'A001 → /mnt/raid/Shoot',
        eylemler: [
          { ad: 'duraklat', komut: 'makine_duraklat', args: { duraklat: true, id: 11 } },
          { ad: 'birak', komut: 'aktarma_birak', args: { id: 11 } },
        ],
      },
      {
        id: 12,
        tur: 'disa_aktarma',
        ad: 'Selects',
        eylemler: [
          { ad: 'vazgec', komut: 'makine_vazgec', args: { id: 12 } },
          { ad: 'sil', komut: 'rm_rf', args: {} },
        ],
      },
    ],
    satirlar: [
      { id: 0, tur: 'sense', ad: '', hal: 'calisiyor', biten: 3, toplam: 12, birim: 'klip', kalan_sn: 300 },
      { id: 11, tur: 'diske_alma', ad: 'A001', hal: 'calisiyor', biten: 640, toplam: 1000, birim: 'yuzde', kalan_sn: 95 },
      { id: 12, tur: 'disa_aktarma', ad: 'Selects', hal: 'sirada', biten: 0, toplam: 1000, birim: 'yuzde' },
    ],
    arka_plan: { duraklatilan: [], haller: [] },
    sessiz: { calisiyor: true, bitti: false },
  };
  const halfDone = [
    {
      id: 31,
      komut: 'offload',
      kaynak: 'CARD_B',
      hedef: '/mnt/raid/Day2',
      biten: 40,
      toplam: 100,
      engel: { key: 'notifications.error.import' },
    },
  ];

  it('rows, the Turkish clip count, pausing sense, and only allowed commands', async () => {
    const page = await browser().open(
      { ...clips(4), makine_durumu: { value: snapshot }, yarim_aktarimlar: { value: halfDone } },
      { language: 'tr' },
    );
    await ready(page);
    await page.getByRole('button', { name: 'Etkinlik' }).click();
    const panel = page.locator('.makine-panel');
    await panel.waitFor();
    assert.equal(await panel.getByText('12 klipten 3ü').count(), 1);
    assert.equal(await panel.locator('.makine-satir').nth(2).locator('.makine-sag').textContent(), 'Sırada');
    assert.equal(
      await panel
        .locator('.makine-satir')
        .nth(3)
        .locator('[data-dugme]')
        .evaluateAll((b) => b.map((x) => x.dataset.dugme))
        .then((x) => x.join()),
      'devam,vazgec',
    );
    await shot(page, 'machine-panel');
    await panel.locator('.makine-satir').first().getByRole('button', { name: 'Duraklat' }).click();
    assert.deepEqual(await calls(page, 'set_background_job_paused'), [{ job: 'sense', paused: true }]);
    await panel.getByText('sil', { exact: true }).click();
    await page.waitForTimeout(100);
    assert.equal((await calls(page, 'rm_rf')).length, 0);
    await page.evaluate(
      (s) => window.__fakeEmit('makine-durumu', { ...s, satirlar: [{ ...s.satirlar[0], hal: 'duraklatildi' }] }),
      snapshot,
    );
    await panel.getByRole('button', { name: 'Sürdür' }).waitFor();
    await noViolations(page);
    await page.close();
  });
});
