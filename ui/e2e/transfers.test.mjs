import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, release, themeShots as shots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const windowEvent = (page, name, detail) =>
  page.evaluate(([n, d]) => window.dispatchEvent(new CustomEvent(n, { detail: d })), [name, detail]);

const detail = (i) => ({
  yol: `A001/CLIP_${String(i).padStart(3, '0')}.MOV`,
  neden: 'error.unknown',
  ...(i === 0 ? { ek: 'os error 5' } : {}),
});

describe('the result of a resumed offload', () => {
  it('leads with the lost volume, then the counts, and shows twelve of fifteen rows', async () => {
    const page = await browser().open(clips(3));
    await ready(page);
    const sonuc = {
      kopyalandi: 120,
      video: 110,
      atlandi: 4,
      basarisiz: Array.from({ length: 10 }, (_, i) => detail(i)),
      durduruldu: true,
      hedefler: ['/media/ana/RAID/2026-12-16'],
      eksik: Array.from({ length: 5 }, (_, i) => detail(100 + i)),
      kopan_birim: 'CARD_A',
      dolan_hedef: 'RAID',
      zayif_kalicilik: true,
    };
    await emit(page, 'aktarim-surdu-bitti', { komut: 'offload_apply', hedef: '/media/ana/RAID', sonuc, hata: null });
    const dialog = page.getByRole('dialog', { name: 'Offload finished' });
    await dialog.waitFor();
    const lines = await dialog.locator('.sonuc-satirlar li').allTextContents();
    assert.equal(lines[0], "CARD_A was disconnected; the copy stopped there and goes on when it's back.");
    assert.ok(!lines.some((l) => l.includes('is full') || l.includes('was stopped')));
    assert.ok(lines.includes('including 14 side files'));
    assert.equal(lines.at(-1), 'Target: /media/ana/RAID/2026-12-16');
    const rows = await dialog.locator('.sonuc-ayrinti li').allTextContents();
    assert.equal(rows.length, 13);
    assert.equal(rows[0], 'A001/CLIP_000.MOV: Something went wrong. Try again. (os error 5)');
    assert.equal(rows.at(-1), '3 more rows not shown');
    await shots(page, 'offload-result');
    await noViolations(page);
    await page.close();
  });

  it('names a target that stopped answering as a disk or share, with no card or reader', async () => {
    const cases = [
      {
        language: 'en',
        title: 'Offload finished',
        target: 'NAS1 stopped answering; the copy stopped there and goes on when it answers again.',
        card: 'CARD_A stopped answering (its reader hangs); the copy stopped there and goes on when the card answers again.',
      },
      {
        language: 'de',
        title: null,
        target: 'NAS1 antwortet nicht mehr; das Kopieren hat dort angehalten und läuft weiter, sobald es wieder antwortet.',
        card: null,
      },
    ];
    for (const c of cases) {
      const page = await browser().open(clips(1), { language: c.language });
      await ready(page);
      const result = (kopan_birim, kopan_hedef) => ({
        kopyalandi: 2,
        video: 2,
        atlandi: 0,
        basarisiz: [],
        durduruldu: false,
        hedefler: ['/media/ana/NAS1/2026-12-16'],
        eksik: [],
        kopan_birim,
        yanit_vermiyor: true,
        kopan_hedef,
        dolan_hedef: null,
        zayif_kalicilik: false,
      });
      const firstLine = async (sonuc) => {
        await emit(page, 'aktarim-surdu-bitti', { komut: 'offload_apply', hedef: '/media/ana/NAS1', sonuc, hata: null });
        const dialog = c.title ? page.getByRole('dialog', { name: c.title }) : page.getByRole('dialog');
        await dialog.waitFor();
        const line = (await dialog.locator('.sonuc-satirlar li').allTextContents())[0];
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'hidden' });
        return line;
      };
      assert.equal(await firstLine(result('NAS1', true)), c.target, c.language);
      if (c.card) assert.equal(await firstLine(result('CARD_A', false)), c.card, c.language);
      // The browser's storage outlives the page: the next tests open in their own language.
      await page.evaluate(() => localStorage.removeItem('corvak.language'));
      await page.close();
    }
  });

  it('a failed restart shows its error', async () => {
    const page = await browser().open(clips(1));
    await ready(page);
    await emit(page, 'aktarim-surdu-bitti', {
      komut: 'import_batch',
      hedef: '',
      sonuc: null,
      hata: 'corvak:error:{"key":"error.backend.queue_cancelled"}',
    });
    await page.getByRole('dialog', { name: 'Import finished' }).getByText('The waiting job was cancelled.').waitFor();
    await page.close();
  });
});

describe('half-done transfers', () => {
  const row = (over) => ({
    id: '1765-42-1',
    komut: 'offload_apply',
    hedef: '/media/ana/RAID/Shoot/Day1',
    kopan: 'CARD_A',
    biten: 40,
    toplam: 100,
    onay_bekliyor: false,
    engel: null,
    duraklatilmisti: false,
    eksik: ['CARD_A'],
    farkli: [],
    sirada: false,
    kaynak: null,
    eksik_hedef: false,
    ...over,
  });

  it('lists them, follows the event, and resumes or forgets one by its id', async () => {
    const page = await browser().open({ ...clips(2), yarim_aktarimlar: { value: [row({})] } });
    await ready(page);
    const panel = page.getByRole('complementary', { name: 'Unfinished transfers' });
    await panel.getByText('Goes on when CARD_A is inserted').waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Resume' }).count(), 0);
    await emit(page, 'yarim-aktarim', [
      row({ id: 'b', onay_bekliyor: true, eksik: [], kopan: null, kaynak: 'A002' }),
      row({
        id: 'c',
        komut: 'export_apply',
        eksik: [],
        kopan: null,
        engel: 'corvak:error:{"key":"error.backend.disk_identity_unreadable"}',
        kaynak: 'Teslim',
      }),
      row({ id: 'd', eksik: [], farkli: ['CARD_A'] }),
    ]);
    await panel.getByText("The disk's identity couldn't be read.").waitFor();
    assert.equal(await panel.locator('li').count(), 3);
    await shots(page, 'half-done');
    await panel.locator('li[data-key="yarim:b"]').getByRole('button', { name: 'Resume' }).click();
    await panel.locator('li[data-key="yarim:d"]').getByRole('button', { name: 'Give up' }).click();
    assert.deepEqual(await calls(page, 'yarim_aktarim_surdur'), [{ id: 'b' }]);
    assert.deepEqual(await calls(page, 'yarim_aktarim_unut'), [{ id: 'd' }]);
    await page.close();
  });

  it('a card coming back toasts once; a confirmed resume only says so', async () => {
    const page = await browser().open(clips(2));
    await ready(page);
    await emit(page, 'aktarim-surdu', { komut: 'offload_apply', ad: 'CARD_A', neden: 'geri_geldi' });
    await page.locator('.toast').getByText('CARD_A is back — Offload goes on where it stopped').waitFor();
    await emit(page, 'aktarim-surdu', { komut: 'import_batch', ad: 'Day1', neden: 'onaylandi' });
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.toast').count(), 1);
    await page.getByRole('status').getByText('Resuming Import: Day1').waitFor();
    await shots(page, 'resume-toast');
    await page.close();
  });
});

describe('quick copy with the source check', () => {
  const answers = {
    ...clips(2),
    'plugin:dialog|open': { value: '/media/ana/Backup' },
    get_setting: { value: null },
    hizli_kopya_olc: { value: { dosya: 3, bayt: 3_000_000_000 } },
    aktarim_kaynak_kontrol: {
      hold: true,
      value: { bulutta: ['/home/ana/Cloud/A003.MOV'], yerel_sayisi: 2, tasima_onayi: [], bulutlar: [] },
    },
    hizli_kopya: {
      hold: true,
      value: { kopyalanan: 2, bayt: 2_000_000_000, yeniden_adlandirilan: 1, durduruldu: false, hatali: [], hedef: '/media/ana/Backup' },
    },
    hizli_kopya_durumu: { value: { calisiyor: true, dosya: 1, dosya_toplam: 2, bayt: 1_000_000_000, bayt_toplam: 2_000_000_000 } },
  };

  it('asks once about cloud-only files, copies without them and polls the progress', async () => {
    const page = await browser().open(answers);
    await ready(page);
    await windowEvent(page, 'corvak:hizli-kopya', [
      { path: '/media/ana/CARD_A', only: null },
      { path: 'iphone:abc', only: null },
    ]);
    await until(page, 'aktarim_kaynak_kontrol');
    assert.deepEqual(await calls(page, 'aktarim_kaynak_kontrol'), [{ secim: { tur: 'hizli', kaynaklar: ['/media/ana/CARD_A'] } }]);
    assert.deepEqual((await calls(page, 'set_setting')).at(-1), { key: 'hizli_kopya.hedef', value: '/media/ana/Backup' });
    await page.getByText('3 files · 3 GB').waitFor();
    await release(page, 'aktarim_kaynak_kontrol');
    const dialog = page.getByRole('alertdialog', { name: 'Before transferring' });
    await dialog.getByText('1 file is only in the cloud; download it in the file manager first.').waitFor();
    await shots(page, 'source-check');
    await dialog.getByRole('button', { name: 'Continue without them' }).click();
    await until(page, 'hizli_kopya');
    assert.deepEqual(await calls(page, 'hizli_kopya'), [
      {
        kaynaklar: ['/media/ana/CARD_A'],
        hedef: '/media/ana/Backup',
        kaynakOnayi: { atlanan_yollar: ['/home/ana/Cloud/A003.MOV'], tasima_onayi: [] },
      },
    ]);
    await page.getByText('1 / 2 · 1 GB / 2 GB').waitFor();
    await until(page, 'hizli_kopya_durumu', 3);
    await shots(page, 'quick-copy-running');
    await page.getByRole('button', { name: 'Stop' }).click();
    assert.equal((await calls(page, 'hizli_kopya_durdur')).length, 1);
    await release(page, 'hizli_kopya');
    await page.getByText('2 files copied · 1 renamed').waitFor();
    const polls = (await calls(page, 'hizli_kopya_durumu')).length;
    await page.waitForTimeout(600);
    assert.equal((await calls(page, 'hizli_kopya_durumu')).length, polls);
    await shots(page, 'quick-copy-done');
    await page.getByRole('button', { name: 'Show in Files' }).click();
    assert.deepEqual(await calls(page, 'reveal_in_folder'), [{ path: '/media/ana/Backup' }]);
    await page.close();
  });

  it('a cancelled check closes the strip and copies nothing', async () => {
    const page = await browser().open(answers);
    await ready(page);
    await windowEvent(page, 'corvak:hizli-kopya', [{ path: '/media/ana/CARD_A', only: ['/media/ana/CARD_A/A001.MOV'] }]);
    await until(page, 'aktarim_kaynak_kontrol');
    await release(page, 'aktarim_kaynak_kontrol');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
    await page.locator('.hizli-serit').waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'hizli_kopya')).length, 0);
    await page.close();
  });
});

describe('duplicate copies', () => {
  const dupes = (extra = {}) => ({
    ...clips(3),
    kopya_toplu_ozet: { value: { gruplar: 2, kopya: 3, iki_keep: 1 } },
    kopyalari_toplu_ele: { hold: true, value: { grup: 9, elenen: [2, 3], farkli: 1, baglanti_yok: 0, iki_keep: 1, iptal: false } },
    duplicate_group: { value: [1, 2, 3] },
    kopya_nushalari: {
      value: [
        { row: { id: 2, name: 'A002_C002.mov', path: '/home/ana/Footage/A002_C002.mov' }, birim: '', tur: 'ic' },
        { row: { id: 3, name: 'A002_C002.mov', path: '/media/ana/Work/A002_C002.mov' }, birim: 'Work', tur: 'disk' },
        { row: { id: 1, name: 'A002_C002.mov', path: '/media/ana/CARD_A/A002_C002.mov' }, birim: 'CARD_A', tur: 'kart' },
      ],
    },
    kopyalari_ele: { value: { grup: 10, elenen: [1, 2], farkli: 0, baglanti_yok: 0, iki_keep: 0, iptal: false } },
    ...extra,
  });

  it('reject-duplicates: summary, a progress that stays below 100 until the answer, then the result', async () => {
    const page = await browser().open(dupes());
    await ready(page);
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByRole('button', { name: 'Reject duplicates…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Reject duplicates' });
    await dialog.getByText('Reject 3 extra copies?').waitFor();
    await dialog.getByText('1 group has more than one clip marked keep and is left alone.').waitFor();
    await shots(page, 'reject-duplicates-summary');
    await dialog.getByRole('button', { name: 'Check and reject' }).click();
    await until(page, 'kopyalari_toplu_ele');
    await emit(page, 'kopya-dogrulama', { okunan: 500, toplam: 1000 });
    await dialog.getByText('Comparing copies… 50%').waitFor();
    await emit(page, 'kopya-dogrulama', { okunan: 1000, toplam: 1000 });
    await dialog.getByText('Comparing copies… 99%').waitFor();
    await shots(page, 'reject-duplicates-checking');
    const lists = (await calls(page, 'list_videos')).length;
    await release(page, 'kopyalari_toplu_ele');
    await dialog.getByText('2 copies marked reject.').waitFor();
    await dialog.getByText('You can undo this in one step.').waitFor();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'list_videos').length > n, lists);
    await shots(page, 'reject-duplicates-result');
    await page.close();
  });

  it('closing the dialog during the check stops it', async () => {
    const page = await browser().open(dupes());
    await ready(page);
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByRole('button', { name: 'Reject duplicates…' }).click();
    await page.getByRole('button', { name: 'Check and reject' }).click();
    await until(page, 'kopyalari_toplu_ele');
    await page.keyboard.press('Escape');
    await until(page, 'kopya_dogrulama_iptal');
    await page.close();
  });

  it('the comparison view: the best copy first, arrows move, Enter keeps the highlighted one', async () => {
    const page = await browser().open(dupes());
    await ready(page);
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByRole('button', { name: 'Compare copies' }).click();
    const dialog = page.getByRole('dialog', { name: 'Copies of this clip' });
    await dialog.getByText("Card: CARD_A · can't go to the Trash").waitFor();
    const selected = () => dialog.locator('[role="option"][aria-selected="true"] .nusha-yol').textContent();
    assert.equal(await selected(), '/home/ana/Footage/A002_C002.mov');
    assert.deepEqual(await calls(page, 'duplicate_group'), [{ id: 1 }]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), '/media/ana/Work/A002_C002.mov');
    await shots(page, 'copies-view');
    await page.keyboard.press('Enter');
    await dialog.getByText('2 copies marked reject.').waitFor();
    assert.deepEqual(await calls(page, 'kopyalari_ele'), [{ kalan: 3, gidenler: [2, 1] }]);
    await page.close();
  });

  it('without locations the view still offers the clips it knows', async () => {
    const page = await browser().open(dupes({ kopya_nushalari: { error: 'boom' } }));
    await ready(page);
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByRole('button', { name: 'Compare copies' }).click();
    const dialog = page.getByRole('dialog', { name: 'Copies of this clip' });
    await dialog.getByText('A001_C001.mov').waitFor();
    assert.equal(await dialog.locator('[role="option"]').count(), 3);
    await page.close();
  });
});

describe('clean-up panel', () => {
  it('rejects the extra copies and empty files, offers undo and says when undo failed', async () => {
    const page = await browser().open({
      ...clips(4),
      auto_filters: {
        value: [
          { name: 'extra_copy', count: 2, label: 'Extra copy' },
          { name: 'empty_file', count: 1, label: 'Empty' },
        ],
      },
      list_videos: {
        arg: 'filters',
        byArg: { extra_copy: { value: [{ id: 3 }, { id: 4 }] }, empty_file: { value: [{ id: 9 }] } },
        otherwise: clips(4).list_videos,
      },
      temizlik_ele: { value: { grup: 7, ids: [3, 4, 9] } },
      undo_grup_canli: { value: true },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByRole('button', { name: 'Clean up…' }).click();
    const panel = page.getByRole('dialog', { name: 'Clean up extra copies' });
    await panel.locator('dd').first().getByText('2').waitFor();
    await shots(page, 'cleanup');
    await panel.getByRole('button', { name: 'Reject them' }).click();
    await panel.getByText('3 clips rejected.').waitFor();
    assert.deepEqual(await calls(page, 'temizlik_ele'), [{ ids: [3, 4, 9] }]);
    await panel.getByRole('button', { name: 'Undo' }).click();
    await panel.getByText("This couldn't be undone.").waitFor();
    assert.deepEqual(await calls(page, 'undo_grup'), [{ grup: 7 }]);
    assert.deepEqual(await calls(page, 'undo_grup_canli'), [{ grup: 7 }, { grup: 7 }]);
    await shots(page, 'cleanup-done');
    await panel.getByRole('button', { name: 'Show the copies' }).click();
    await page.waitForFunction(
      () =>
        window.__calls
          .filter((c) => c.command === 'list_videos')
          .at(-1)
          .args.filters.join() === 'extra_copy',
    );
    await page.close();
  });
});

describe('hash-list screen', () => {
  const answers = {
    ...clips(1),
    mhl_dogrula: {
      hold: true,
      value: {
        toplam: 5,
        saglam: 2,
        degismis: [{ sira: 3, yol: 'B/c.mov' }],
        eksik: [{ sira: 0, yol: 'A/a.mov' }],
        okunamayan: [{ sira: 4, yol: 'C/d.mov' }],
        durduruldu: false,
      },
    },
    mhl_onar: {
      value: {
        onarilan: ['A/a.mov', 'B/c.mov'],
        atlanan: [{ yol: 'C/d.mov', neden: 'kaynak_yok', disk: 'CARD_B' }],
        mhl_hatasi: null,
        durduruldu: false,
      },
    },
  };

  it('verifies with progress, then repairs the failed files in order', async () => {
    const page = await browser().open(answers);
    await ready(page);
    await windowEvent(page, 'corvak:mhl-dogrula', '/media/ana/RAID/Delivery');
    const screen = page.getByRole('dialog', { name: 'Verify a hash list' });
    await screen.getByRole('button', { name: 'Verify', exact: true }).click();
    await until(page, 'mhl_dogrula');
    assert.deepEqual(await calls(page, 'mhl_dogrula'), [{ yol: '/media/ana/RAID/Delivery' }]);
    await emit(page, 'mhl-dogrulama', { biten: 1, toplam: 5, dosya: 'A/a.mov', sira: 0, durum: 'eksik' });
    await screen.getByText('1 of 5 files checked').waitFor();
    await screen.getByText("1 file doesn't match so far").waitFor();
    await shots(page, 'mhl-verifying');
    await release(page, 'mhl_dogrula');
    await screen.getByText('2 of 5 files match their hash list.').waitFor();
    await shots(page, 'mhl-verified');
    await screen.getByRole('button', { name: 'Repair 3 files' }).click();
    await screen.getByText('2 files repaired and verified.').waitFor();
    assert.deepEqual(await calls(page, 'mhl_onar'), [{ yol: '/media/ana/RAID/Delivery', dosyalar: ['A/a.mov', 'B/c.mov', 'C/d.mov'] }]);
    await screen.getByText("C/d.mov: the source wasn't found (CARD_B isn't connected)").waitFor();
    await shots(page, 'mhl-repaired');
    await page.close();
  });

  it('lists the entries it could not check apart, never as matching', async () => {
    const unchecked = {
      toplam: 4,
      saglam: 2,
      degismis: [],
      eksik: [],
      okunamayan: [],
      durduruldu: false,
      denetlenmeyen: [
        { sira: 1, yol: 'odd.mov' },
        { sira: 3, yol: 'Day 1' },
      ],
    };
    const page = await browser().open({ ...answers, mhl_dogrula: { value: unchecked } });
    await ready(page);
    await windowEvent(page, 'corvak:mhl-dogrula', '/media/ana/RAID/Delivery');
    const screen = page.getByRole('dialog', { name: 'Verify a hash list' });
    await screen.getByRole('button', { name: 'Verify', exact: true }).click();
    await screen.getByText('2 of 4 files match their hash list.').waitFor();
    await screen.getByRole('heading', { name: 'Not checked · 2' }).waitFor();
    await screen.getByText('odd.mov').waitFor();
    await screen.getByText('Day 1').waitFor();
    assert.equal(await screen.getByText(/match their hash list\.$/).count(), 1);
    assert.equal(await screen.getByRole('button', { name: /^Repair/ }).count(), 0);
    await shots(page, 'mhl-unchecked');
    await page.close();
  });

  it('says when a folder has no hash list, and picks a folder through the dialog', async () => {
    const page = await browser().open({
      ...answers,
      mhl_dogrula: { error: 'mhl.kayit_yok' },
      'plugin:dialog|open': { value: '/media/ana/Other' },
    });
    await ready(page);
    await windowEvent(page, 'corvak:mhl-dogrula');
    const screen = page.getByRole('dialog', { name: 'Verify a hash list' });
    await screen.getByRole('button', { name: 'Choose folder…' }).click();
    await screen.getByText('/media/ana/Other').waitFor();
    await screen.getByRole('button', { name: 'Verify', exact: true }).click();
    await screen.getByText('This folder has no hash list.').waitFor();
    await page.close();
  });
});

describe('scanned folders and cameras', () => {
  it('polls a missing volume every 2 s, announces its return and lists again', async () => {
    const source = { id: 4, path: '/media/ana/CARD_A/DCIM', last_scan_at: 10, last_count: 3, total_count: 42 };
    const status = (online) => ({ value: [{ path: source.path, online, count: 42, last_scan_at: 10 }] });
    const page = await browser().open({
      ...clips(2),
      list_sources: { value: [source] },
      volume_status: { seq: [status(false), status(false), status(true)] },
    });
    await ready(page);
    const section = page.getByRole('region', { name: 'Scanned folders' });
    await section.getByText("CARD_A isn't connected").waitFor();
    await shots(page, 'sources-offline');
    const lists = (await calls(page, 'list_videos')).length;
    await page.getByRole('status').getByText('CARD_A is back · 42 clips').waitFor({ timeout: 8000 });
    await until(page, 'missing_count');
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'list_videos').length > n, lists);
    assert.equal(await section.getByText("CARD_A isn't connected").count(), 0);
    await section.getByRole('button', { name: 'Forget DCIM' }).click();
    assert.deepEqual(await calls(page, 'forget_source'), [{ id: 4 }]);
    await page.close();
  });

  it('renames a camera with a trimmed name and names an unknown one from the prompt', async () => {
    const page = await browser().open({
      ...clips(2),
      list_cameras: {
        value: [
          { id: 5, name: 'GoPro', label: 'GoPro', count: 12 },
          { id: 8, name: 'FX3', label: 'FX3', count: 0 },
        ],
      },
      unknown_sources: {
        value: [
          { signature: 'brand:dji', sample: 'DJI_0001.MP4 · 3840x2160', count: 4, thumbs: [] },
          { signature: 'sig2', sample: 'C0001.MP4 · 1920x1080', count: 2, thumbs: [] },
        ],
      },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Cameras', exact: true }).click();
    const manager = page.getByRole('dialog', { name: 'Cameras' });
    await manager.getByText('GoPro').waitFor();
    await shots(page, 'cameras');
    await manager.getByRole('button', { name: 'Rename' }).first().click();
    await manager.getByRole('textbox').fill('  Hero 12  ');
    await manager.getByRole('button', { name: 'Save' }).click();
    await until(page, 'list_cameras', 2);
    assert.deepEqual(await calls(page, 'rename_camera'), [{ id: 5, name: 'Hero 12' }]);
    await manager.getByRole('button', { name: 'Forget' }).nth(1).click();
    assert.deepEqual(await calls(page, 'forget_camera'), [{ id: 8 }]);
    await page.keyboard.press('Escape');
    await windowEvent(page, 'corvak:kamera-sor');
    const prompt = page.getByRole('dialog', { name: 'Which camera shot these?' });
    await prompt.getByText('DJI_0001.MP4 · 3840x2160').waitFor();
    await shots(page, 'camera-prompt');
    await prompt.getByRole('textbox', { name: 'Camera of DJI_0001.MP4 · 3840x2160' }).fill('Mini 4 Pro ');
    await prompt.getByRole('textbox', { name: 'Camera of DJI_0001.MP4 · 3840x2160' }).press('Enter');
    await prompt.getByText('DJI_0001.MP4 · 3840x2160').waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'assign_source_camera'), [{ signature: 'brand:dji', name: 'Mini 4 Pro' }]);
    await page.close();
  });
});

describe('a control with a tooltip', () => {
  it('takes a press the moment it is enabled again', async () => {
    const page = await browser().open(clips(1));
    await ready(page);
    await page.evaluate(() => {
      const button = document.createElement('button');
      button.id = 'sinama';
      button.textContent = 'Try';
      button.disabled = true;
      button.setAttribute('data-ipucu', 'Not yet');
      Object.assign(button.style, { position: 'fixed', left: '600px', top: '700px' });
      button.addEventListener('click', () => (window.__pressed = (window.__pressed ?? 0) + 1));
      document.body.append(button);
    });
    // a press on the disabled control makes the tooltip layer remember it
    await page.mouse.click(620, 710);
    await page.evaluate(() => {
      const b = document.getElementById('sinama');
      b.disabled = false;
      b.removeAttribute('data-ipucu');
    });
    await page.mouse.click(620, 710);
    assert.equal(await page.evaluate(() => window.__pressed), 1);
    await page.close();
  });
});
