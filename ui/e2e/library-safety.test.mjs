import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, release, shot, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const JOBS = [
  {
    ad: 'is-2026-12-27-ilk-kurgu.db',
    yol: '/data/isler/is-2026-12-27-ilk-kurgu.db',
    tarih: 1766830000,
    klip: 12,
    karar: 4,
    bayt: 204800,
    etiket: 'ilk kurgu',
    okunamaz: false,
  },
  {
    ad: 'is-2026-12-26.db',
    yol: '/data/isler/is-2026-12-26.db',
    tarih: 1766740000,
    klip: 10,
    karar: 2,
    bayt: 184320,
    etiket: null,
    okunamaz: false,
  },
  {
    ad: 'is-2026-12-20.db',
    yol: '/data/isler/is-2026-12-20.db',
    tarih: 1766220000,
    klip: 0,
    karar: 0,
    bayt: 10,
    etiket: null,
    okunamaz: true,
  },
];
const SUMMARY = { sema: 90, klip: 7, karar: 3, koleksiyon: 2, bayt: 524288, tarih: 1766500000 };
const RESULT = { yol: '/data/corvak.db', bilgi: SUMMARY, onceki: '/data/Corvak-onceki.db' };

async function openJobs(page) {
  await ready(page);
  await page.keyboard.press('Control+Comma');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  await settings.getByRole('button', { name: 'Open jobs and backups' }).click();
  const dialog = page.getByRole('dialog', { name: 'Jobs and backups' });
  await dialog.waitFor();
  return dialog;
}

const settingWrites = async (page, key) => (await calls(page, 'set_setting')).filter((c) => c.key === key);

describe('jobs and backups dialog', () => {
  it('with nothing saved yet says so; a failing history shows its text and an empty list', async () => {
    const page = await browser().open({
      ...clips(3),
      job_history: { value: [] },
      previous_catalog: { value: null },
      backup_state: { value: { son: null, arsiv_adet: 0, arsiv_bayt: 0 } },
    });
    const dialog = await openJobs(page);
    await dialog.getByText('No job snapshots yet.').waitFor();
    await dialog.getByText("The library hasn't been backed up yet.").waitFor();
    assert.equal(await dialog.getByText('The library before the last restore').count(), 0);
    assert.equal(await dialog.getByRole('button', { name: 'Delete all snapshots' }).count(), 0);
    await themeShots(page, 'jobs-empty');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.close();

    const failing = await browser().open({ ...clips(3), job_history: { error: 'İş klasörü okunamadı' } });
    const again = await openJobs(failing);
    await again.getByRole('alert').getByText('İş klasörü okunamadı').waitFor();
    await again.getByText('No job snapshots yet.').waitFor();
    await noViolations(failing);
    await failing.close();
  });

  it('a backup goes through the save dialog with the suggested name, shows that it runs, and keeps its time', async () => {
    const page = await browser().open({
      ...clips(3),
      job_history: { value: [] },
      backup_name: { value: 'Corvak-yedek-2026-12-27.db' },
      'plugin:dialog|save': { value: '/backups/Corvak-yedek-2026-12-27.db' },
      backup_catalog: {
        seq: [
          { hold: true, value: { yol: '/backups/Corvak-yedek-2026-12-27.db', bilgi: { ...SUMMARY, klip: 3 }, onceki: null } },
          { error: 'Bu adda bir dosya zaten var.' },
        ],
      },
    });
    const dialog = await openJobs(page);
    await dialog.getByRole('button', { name: 'Back up the library…' }).click();
    await until(page, 'backup_catalog');
    assert.deepEqual((await calls(page, 'backup_name'))[0], { dir: '' });
    const asked = (await calls(page, 'plugin:dialog|save'))[0].options;
    assert.equal(asked.defaultPath, 'Corvak-yedek-2026-12-27.db');
    assert.deepEqual(asked.filters, [{ name: 'Corvak library', extensions: ['db'] }]);
    assert.deepEqual((await calls(page, 'backup_catalog'))[0], { dest: '/backups/Corvak-yedek-2026-12-27.db' });
    await dialog.getByRole('progressbar', { name: 'Backing up the library… A large library takes a while.' }).waitFor();
    assert.ok(await dialog.getByRole('button', { name: 'Back up the library…' }).isDisabled());
    await shot(page, 'backup-running');
    await release(page, 'backup_catalog');
    await dialog.getByText('Backup saved with 3 clips: /backups/Corvak-yedek-2026-12-27.db').waitFor();
    const written = await settingWrites(page, 'ui.catalogBackupAt');
    assert.equal(written.length, 1);
    assert.ok(Math.abs(Number(written[0].value) - Date.now() / 1000) < 60, written[0].value);
    // the center hears of it, with the way back here
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === 'backup.created' && c.args.eylem === 'open_backups'),
    );

    await dialog.getByRole('button', { name: 'Back up the library…' }).click();
    await dialog.getByRole('alert').getByText('Bu adda bir dosya zaten var.').waitFor();
    assert.equal((await settingWrites(page, 'ui.catalogBackupAt')).length, 1);
    await noViolations(page);
    await page.close();
  });

  it('counts a backup of one clip, one decision and one folder in the singular, in both questions', async () => {
    const one = { ...SUMMARY, klip: 1, karar: 1, koleksiyon: 1 };
    const page = await browser().open({
      ...clips(3),
      job_history: { value: [] },
      'plugin:dialog|open': { value: '/backups/one.db' },
      inspect_backup: { value: one },
    });
    const dialog = await openJobs(page);
    await dialog.getByRole('button', { name: 'Restore from a file…' }).click();
    const first = page.getByRole('alertdialog', { name: 'Restore this backup?' });
    await first.waitFor();
    assert.match(await first.innerText(), / · 1 clip · 1 decision · 1 folder · 524 KB/);
    await first.getByRole('button', { name: 'Continue' }).click();
    await page
      .getByRole('alertdialog', { name: 'Replace the current library?' })
      .getByText(/replaced by one with 1 clip\./)
      .waitFor();
    await page.close();
  });

  it('restoring a file shows its date and clips first, asks again before replacing, and runs with a progress line', async () => {
    const page = await browser().open({
      ...clips(3),
      job_history: { value: [] },
      'plugin:dialog|open': { value: '/backups/old.db' },
      inspect_backup: { value: SUMMARY },
      restore_backup: {
        seq: [{ error: 'Yedek dosyası bozuk ya da okunamıyor; mevcut katalogun olduğu gibi duruyor.' }, { hold: true, value: RESULT }],
      },
    });
    const dialog = await openJobs(page);
    await dialog.getByRole('button', { name: 'Restore from a file…' }).click();
    const first = page.getByRole('alertdialog', { name: 'Restore this backup?' });
    await first.waitFor();
    assert.deepEqual((await calls(page, 'inspect_backup'))[0], { path: '/backups/old.db' });
    const text = await first.innerText();
    assert.match(text, /7 clips · 3 decisions · 2 folders · 524 KB/);
    assert.match(text, /Saved \d+ \w+ · \d\d:\d\d/);
    assert.equal((await calls(page, 'restore_backup')).length, 0);
    await shot(page, 'restore-summary');
    await first.getByRole('button', { name: 'Continue' }).click();
    const second = page.getByRole('alertdialog', { name: 'Replace the current library?' });
    await second.getByText(/replaced by one with 7 clips/).waitFor();
    assert.equal((await calls(page, 'restore_backup')).length, 0);

    await second.getByRole('button', { name: 'Replace library' }).click();
    await second.getByRole('alert').getByText('Yedek dosyası bozuk ya da okunamıyor; mevcut katalogun olduğu gibi duruyor.').waitFor();
    assert.equal((await settingWrites(page, 'ui.catalogBackupAt')).length, 0);

    await second.getByRole('button', { name: 'Replace library' }).click();
    await second.getByRole('progressbar', { name: 'Restoring the library… Keep Corvak open.' }).waitFor();
    assert.ok(await second.getByRole('button', { name: 'Cancel' }).isDisabled());
    await shot(page, 'restore-running');
    assert.deepEqual((await calls(page, 'restore_backup'))[1], { path: '/backups/old.db' });
    await release(page, 'restore_backup');
    await second.waitFor({ state: 'detached' });
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await settingWrites(page, 'ui.catalogBackupAt')).length, 1);
    await page.waitForFunction(() =>
      window.__calls.some((c) => c.command === 'notify' && c.args.anahtar === 'backup.restored' && c.args.veri === '{"count":7}'),
    );
    await noViolations(page);
    await page.close();
  });

  it('a file that is no library says so before anything is asked', async () => {
    const page = await browser().open({
      ...clips(3),
      job_history: { value: [] },
      'plugin:dialog|open': { value: '/backups/notes.db' },
      inspect_backup: { error: 'Bu dosya bir Corvak kataloğu değil.' },
    });
    const dialog = await openJobs(page);
    await dialog.getByRole('button', { name: 'Restore from a file…' }).click();
    await page.getByRole('alert').getByText('Bu dosya bir Corvak kataloğu değil.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Continue' }).count(), 0);
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    assert.equal((await calls(page, 'restore_backup')).length, 0);
    await page.close();
  });

  it('snapshots: labels and times, restore only when readable, delete and clear all after a question, create with a trimmed name', async () => {
    const page = await browser().open({
      ...clips(3),
      job_history: { value: JOBS },
      job_create: { value: JOBS[0] },
      job_delete: { value: null },
      job_clear_all: { value: 3 },
      job_restore: { value: RESULT },
    });
    const dialog = await openJobs(page);
    const rows = dialog.locator('.isler-liste li');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 3);
    assert.match(await rows.nth(0).innerText(), /ilk kurgu[\s\S]*12 clips · 4 decisions · 205 KB/);
    assert.match(await rows.nth(1).innerText(), /^Snapshot/);
    assert.match(await rows.nth(2).innerText(), /This snapshot can't be read\./);
    assert.equal(
      await rows
        .nth(2)
        .getByRole('button', { name: /^Restore/ })
        .count(),
      0,
    );
    await themeShots(page, 'jobs-list');

    await rows
      .nth(1)
      .getByRole('button', { name: /^Delete Snapshot from/ })
      .click();
    const asked = page.getByRole('alertdialog', { name: 'Delete this snapshot?' });
    await asked.waitFor();
    assert.equal((await calls(page, 'job_delete')).length, 0);
    await asked.getByRole('button', { name: 'Delete' }).click();
    await until(page, 'job_delete');
    assert.deepEqual((await calls(page, 'job_delete'))[0], { name: 'is-2026-12-26.db' });
    await until(page, 'job_history', 2);

    await dialog.getByRole('button', { name: 'Delete all snapshots' }).click();
    await page
      .getByRole('alertdialog', { name: 'Delete every job snapshot?' })
      .getByText('3 snapshots will be deleted.', { exact: false })
      .waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete all snapshots' }).click();
    await dialog.getByText('3 snapshots deleted.').waitFor();
    assert.deepEqual((await calls(page, 'job_clear_all'))[0], {});

    await dialog.getByLabel('Snapshot name (optional)').fill('  Önemli: ilk kurgu  ');
    await dialog.getByRole('button', { name: 'Save snapshot' }).click();
    await dialog.getByText('Snapshot saved.').waitFor();
    await dialog.getByRole('button', { name: 'Save snapshot' }).click();
    await until(page, 'job_create', 2);
    assert.deepEqual(await calls(page, 'job_create'), [{ label: 'Önemli: ilk kurgu' }, { label: null }]);

    await rows
      .nth(0)
      .getByRole('button', { name: /^Restore ilk kurgu/ })
      .click();
    const first = page.getByRole('alertdialog', { name: 'Restore this backup?' });
    await first.getByText(/12 clips · 4 decisions/).waitFor();
    await first.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('alertdialog', { name: 'Replace the current library?' }).getByRole('button', { name: 'Replace library' }).click();
    await until(page, 'job_restore');
    assert.deepEqual((await calls(page, 'job_restore'))[0], { name: 'is-2026-12-27-ilk-kurgu.db' });
    await dialog.waitFor({ state: 'detached' });
    await noViolations(page);
    await page.close();
  });

  it('the previous library shows its counts and goes back at one press', async () => {
    const page = await browser().open({
      ...clips(3),
      job_history: { value: [] },
      previous_catalog: { value: { ...SUMMARY, klip: 40, karar: 11, bayt: 3_000_000 } },
      restore_previous: { seq: [{ error: 'corvak:error:{"key":"error.backend.busy_mutation"}' }, { hold: true, value: RESULT }] },
    });
    const dialog = await openJobs(page);
    const block = dialog.getByRole('region', { name: 'The library before the last restore' });
    await block.getByText('40 clips · 11 decisions · 3 MB').waitFor();
    await block.getByRole('button', { name: 'Go back to it' }).click();
    await dialog.getByRole('alert').getByText('Another change is still being saved. Try again in a moment.').waitFor();
    await block.getByRole('button', { name: 'Go back to it' }).click();
    await block.getByRole('progressbar').waitFor();
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await release(page, 'restore_previous');
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'restore_previous')).length, 2);
    await page.close();
  });
});

describe('a library found damaged at start', () => {
  it('offers the newest readable snapshot at once and restores it through the file restore', async () => {
    const page = await browser().open({
      ...clips(0),
      corrupt_catalog: { value: '/data/Corvak-bozuk-1766830000.db' },
      catalog_recovery_backup: { value: JOBS[1] },
      inspect_backup: { value: { ...SUMMARY, klip: 10, tarih: 1766740000 } },
      restore_backup: { hold: true, value: RESULT },
    });
    await ready(page);
    const offer = page.getByRole('dialog', { name: 'The library was damaged' });
    await offer.getByText(/holds 10 clips\. Restore it\?/).waitFor();
    await offer.getByText(/\/data\/Corvak-bozuk-1766830000\.db/).waitFor();
    assert.deepEqual((await calls(page, 'inspect_backup'))[0], { path: '/data/isler/is-2026-12-26.db' });
    await themeShots(page, 'recovery-offer');
    await offer.getByRole('button', { name: 'Restore snapshot' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Restore the snapshot?' });
    await confirm.getByRole('button', { name: 'Replace library' }).click();
    await until(page, 'restore_backup');
    assert.deepEqual((await calls(page, 'restore_backup'))[0], { path: '/data/isler/is-2026-12-26.db' });
    await confirm.getByRole('progressbar').waitFor();
    await release(page, 'restore_backup');
    await confirm.waitFor({ state: 'detached' });
    assert.equal(await offer.count(), 0);
    await noViolations(page);
    await page.close();
  });

  // The empty library put in place of a damaged one has no measurement answer,
  // so the measurement question comes at the same start: neither window may close the other.
  const undecided = { uygun: true, onay: null, kimlik: null, son_gonderim: null, sonraki_gonderim: null };
  for (const first of ['question', 'offer']) {
    it(`with the measurement question undecided, the ${first} shown first stays and the other follows it`, async () => {
      const held = first === 'question' ? 'corrupt_catalog' : 'alpha_measurement_status';
      const page = await browser().open({
        ...clips(0),
        corrupt_catalog: { value: '/data/Corvak-bozuk-1766830000.db', hold: held === 'corrupt_catalog' },
        catalog_recovery_backup: { value: JOBS[1] },
        inspect_backup: { value: { ...SUMMARY, klip: 10, tarih: 1766740000 } },
        alpha_measurement_status: { value: undecided, hold: held === 'alpha_measurement_status' },
      });
      await ready(page);
      const offer = page.getByRole('dialog', { name: 'The library was damaged' });
      const question = page.getByRole('dialog', { name: 'Help make Corvak better?' });
      const [shown, waiting] = first === 'question' ? [question, offer] : [offer, question];
      await shown.waitFor();
      await until(page, held);
      await release(page, held);
      await until(page, first === 'question' ? 'inspect_backup' : 'alpha_measurement_status');
      await page.waitForTimeout(300);
      assert.equal(await waiting.count(), 0);
      assert.equal(await shown.count(), 1);
      await shown.getByRole('button', { name: first === 'question' ? 'Later' : 'Not now' }).click();
      await waiting.waitFor();
      if (first === 'question') await offer.getByText(/holds 10 clips\. Restore it\?/).waitFor();
      assert.equal(await shown.count(), 0);
      await page.close();
    });
  }

  it('without a snapshot shows where the damaged file lies and lets a backup file be chosen', async () => {
    const page = await browser().open({
      ...clips(0),
      corrupt_catalog: { value: '/data/Corvak-bozuk-1766830000.db' },
      catalog_recovery_backup: { value: null },
      'plugin:dialog|open': { value: '/backups/old.db' },
      inspect_backup: { value: SUMMARY },
    });
    await ready(page);
    const offer = page.getByRole('dialog', { name: 'The library was damaged' });
    await offer.getByText('No job snapshot can replace it. If you have a backup file, restore it.').waitFor();
    await offer.getByText(/\/data\/Corvak-bozuk-1766830000\.db/).waitFor();
    await offer.getByRole('button', { name: 'Restore from a file…' }).click();
    await page.getByRole('alertdialog', { name: 'Restore this backup?' }).waitFor();
    assert.equal((await calls(page, 'inspect_backup')).length, 1);
    await page.close();
  });
});

describe('storage page', () => {
  const caches = (thumbs) => ({
    value: [
      { id: 'thumbs', dosya: thumbs ? 3 : 0, bayt: thumbs },
      { id: 'atlas', dosya: 0, bayt: 0 },
      { id: 'filmstrips', dosya: 2, bayt: 8192 },
      { id: 'proxies', dosya: 0, bayt: 0 },
      { id: 'models', dosya: 1, bayt: 1_000_000 },
    ],
  });
  const shelves = {
    value: [
      { id: 'isler', dosya: 2, bayt: 40960, tavan_asildi: false },
      { id: 'guvenlik', dosya: 0, bayt: 0, tavan_asildi: false },
      { id: 'defterler', dosya: 0, bayt: 0, tavan_asildi: false },
      { id: 'plugins', dosya: 0, bayt: 0, tavan_asildi: false },
      { id: 'eslik', dosya: 0, bayt: 0, tavan_asildi: false },
      { id: 'bozuk', dosya: 1, bayt: 12288, tavan_asildi: true },
      { id: 'katalog', dosya: 2, bayt: 90112, tavan_asildi: false },
      { id: 'diger', dosya: 1, bayt: 4096, tavan_asildi: false },
    ],
  };

  it('shows the footprint and each cache, clears one kind, rebuilds covers and shows a refusal', async () => {
    const page = await browser().open({
      ...clips(3),
      cache_summary: { seq: [caches(24576), caches(24576), caches(0)] },
      permanent_shelves: shelves,
      cache_clear: { seq: [{ value: 24576 }, { error: 'corvak:error:{"key":"error.backend.clean_partial","params":{"count":"2"}}' }] },
      repair_thumbnails: { value: 3 },
    });
    await ready(page);
    await page.keyboard.press('Control+Comma');
    const storage = page.getByRole('region', { name: 'Storage' });
    // 24576 + 8192 + 1000000 + 40960 + 12288 + 90112 + 4096
    await storage.getByText("Corvak takes 1.2 MB on this computer. Your videos aren't counted.").waitFor();
    await storage.getByText('Analysis models: 1 MB').waitFor();
    const row = (kind) => storage.locator(`[data-onbellek=${kind}]`);
    assert.equal(await row('thumbs').locator('.depolama-boyut').innerText(), '24.6 KB · 3 files');
    assert.ok(await row('atlas').getByRole('button').isDisabled());
    assert.ok(await row('proxies').getByRole('button').isDisabled());
    assert.equal(await storage.locator('[data-raf]').count(), 4);
    await storage.locator('[data-raf=bozuk]').getByText('Damaged libraries were set aside here.', { exact: false }).waitFor();
    assert.equal(await storage.locator('[data-raf=isler] [role=note]').count(), 0);
    await storage.scrollIntoViewIfNeeded();
    await themeShots(page, 'storage-page');

    await row('thumbs').getByRole('button', { name: 'Clear Covers' }).click();
    await storage.getByText('24.6 KB freed.').waitFor();
    assert.deepEqual((await calls(page, 'cache_clear'))[0], { boxes: ['thumbs'] });
    await until(page, 'repair_thumbnails');
    await page.waitForFunction(() => document.querySelector('[data-onbellek=thumbs] button')?.disabled === true);

    await row('filmstrips').getByRole('button', { name: 'Clear Filmstrips' }).click();
    await storage.getByRole('alert').getByText('Only part of the clean-up could be done.').waitFor();
    assert.deepEqual((await calls(page, 'cache_clear'))[1], { boxes: ['filmstrips'] });
    assert.equal((await calls(page, 'repair_thumbnails')).length, 1);
    await noViolations(page);
    await page.close();
  });

  it('preview copies beyond their budget raise the notice at start', async () => {
    const over = caches(0);
    over.value[3] = { id: 'proxies', dosya: 9, bayt: 21474836481 };
    const page = await browser().open({ ...clips(3), cache_summary: over, notify: { value: { yeni: true, id: 3 } } });
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args.kaynak === 'kopya-yigini'));
    const sent = (await calls(page, 'notify')).find((n) => n.kaynak === 'kopya-yigini');
    assert.equal(sent.anahtar, 'cache.proxy_over_budget');
    assert.equal(sent.eylem, 'cleanup');
    assert.deepEqual(JSON.parse(sent.veri), { size: '21.5 GB' });
    await page.close();
  });
});

describe('every notice action leads somewhere', () => {
  const row = (eylem, veri = {}) => ({
    id: 11,
    an: 1766830000,
    seviye: 'kritik',
    anahtar: 'notifications.message',
    veri: JSON.stringify({ mesaj: `about ${eylem}`, ...veri }),
    eylem,
    okundu: 0,
    tekrar: 1,
  });
  const EXPORT = {
    sonuc: { moved: 5, verified: 5, skipped: 1, failed: 0 },
    hedef: '/Volumes/Teslim/Proje',
    proje: '',
    durum: 'tamamlandi',
  };
  const CASES = [
    {
      eylem: 'restore_backup',
      button: 'Restore a backup',
      answers: { 'plugin:dialog|open': { value: null } },
      check: (page) => until(page, 'plugin:dialog|open'),
    },
    {
      eylem: 'create_backup',
      button: 'Back up now',
      answers: { 'plugin:dialog|save': { value: null } },
      check: async (page) => {
        await page.getByRole('dialog', { name: 'Jobs and backups' }).waitFor();
        await until(page, 'plugin:dialog|save');
      },
    },
    { eylem: 'open_backups', button: 'Open backups', check: (page) => page.getByRole('dialog', { name: 'Jobs and backups' }).waitFor() },
    {
      eylem: 'show_short_clips',
      button: 'Show short clips',
      check: (page) =>
        page.waitForFunction(() =>
          window.__calls.filter((c) => c.command === 'list_videos').some((c) => JSON.stringify(c.args).includes('"short"')),
        ),
    },
    { eylem: 'camera_clock_fix', button: 'Correct the clock', check: (page) => page.getByRole('dialog', { name: 'Cameras' }).waitFor() },
    {
      eylem: 'show_broken',
      button: 'Show them',
      check: async (page) => {
        await page.waitForFunction(() =>
          window.__calls.filter((c) => c.command === 'list_videos').some((c) => JSON.stringify(c.args).includes('"broken"')),
        );
        await page.getByText("These files couldn't be read.").waitFor();
      },
    },
    { eylem: 'setup_open', button: 'Open plugins', check: (page) => page.getByRole('dialog', { name: 'Plugins' }).waitFor() },
    { eylem: 'retry_model_setup', button: 'Open plugins', check: (page) => page.getByRole('dialog', { name: 'Plugins' }).waitFor() },
    {
      eylem: 'eject',
      veri: { path: '/media/kart/A001', name: 'A001' },
      button: 'Eject A001',
      answers: { eject_volume: { error: 'corvak:error:{"key":"error.backend.volume_eject_busy","params":{"program":"Dosyalar"}}' } },
      check: async (page) => {
        await until(page, 'eject_volume');
        assert.deepEqual((await calls(page, 'eject_volume'))[0], { path: '/media/kart/A001' });
        // the failure comes back as a critical report that offers another try
        await page.waitForFunction(() =>
          window.__calls.some(
            (c) => c.command === 'notify' && c.args.kaynak === 'report' && c.args.eylem === 'eject' && c.args.seviye === 'kritik',
          ),
        );
      },
    },
    {
      eylem: 'show_export_report',
      veri: { exportResult: EXPORT },
      button: 'Open report',
      check: async (page) => {
        const report = page.getByRole('dialog', { name: 'Export report' });
        await report.getByText('Delivered: 5 · verified: 5 · already there: 1 · failed: 0').waitFor();
        await report.getByRole('button', { name: /^Show / }).click();
        await until(page, 'reveal_in_folder');
        assert.deepEqual((await calls(page, 'reveal_in_folder'))[0], { path: '/Volumes/Teslim/Proje' });
      },
    },
  ];

  for (const c of CASES) {
    it(`${c.eylem}: ${c.button}`, async () => {
      const page = await browser().open({ ...clips(4), notifications: { value: [row(c.eylem, c.veri)] }, ...(c.answers ?? {}) });
      await ready(page);
      await page.locator('button.zil').click();
      const panel = page.locator('.bildirim-panel');
      await panel.waitFor();
      await panel.getByRole('button', { name: c.button, exact: true }).click();
      await c.check(page);
      assert.equal(await page.getByText("This action can't be run any more.").count(), 0);
      await page.close();
    });
  }

  it('a disk that would not eject is handed to the center as a critical report that tries again', async () => {
    const page = await browser().open({
      ...clips(3),
      takili_diskler: { value: [{ yol: '/media/ana/RAID', ad: 'RAID', kart: false, kapasite: 4e12, bos: 1e12 }] },
      eject_volume: { error: 'corvak:error:{"key":"error.backend.volume_eject_busy","params":{"program":"vlc"}}' },
      notify: { value: { yeni: true, id: 5 } },
    });
    await ready(page);
    const menu = page.locator('.disk-menusu');
    await menu.getByRole('button', { name: '1 disk' }).click();
    await menu.locator('[data-disk="/media/ana/RAID"]').getByRole('menuitem').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args.eylem === 'eject'));
    const sent = (await calls(page, 'notify')).find((n) => n.eylem === 'eject');
    assert.equal(sent.seviye, 'kritik');
    assert.deepEqual(JSON.parse(sent.veri), {
      mesaj: "The disk is in use by vlc and can't be ejected yet.",
      path: '/media/ana/RAID',
      name: 'RAID',
    });
    await page.close();
  });

  it('a finished export is handed to the center with the action that opens its report', async () => {
    const page = await browser().open({ ...clips(3), notify: { value: { yeni: true, id: 5 } } });
    await ready(page);
    await emit(page, 'disa-aktarma-bitti', { ...EXPORT, baglam: {} });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && c.args.eylem === 'show_export_report'));
    const sent = (await calls(page, 'notify')).find((n) => n.eylem === 'show_export_report');
    assert.equal(sent.anahtar, 'export.result.done');
    assert.equal(sent.seviye, 'bilgi');
    assert.deepEqual(JSON.parse(sent.veri).exportResult.sonuc, EXPORT.sonuc);
    await page.close();
  });
});
