import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, release, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

async function openSettings(page) {
  await ready(page);
  await page.keyboard.press('Control+Comma');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  return settings;
}

describe('feedback and resets in settings', () => {
  it('the feedback form refuses an empty report and sends a written one with the log excerpt', async () => {
    const page = await browser().open({ read_log: { value: 'bilgi satırı' }, send_feedback: { value: null } });
    const settings = await openSettings(page);
    await settings.getByRole('button', { name: 'Send feedback' }).click();
    const form = page.getByRole('dialog', { name: 'Send feedback' });
    await form.waitFor();
    await form.getByLabel('Include recent log lines').uncheck();
    await form.getByRole('button', { name: 'Send', exact: true }).click();
    await form.getByText('Write a title or a description first.').waitFor();
    assert.equal((await calls(page, 'send_feedback')).length, 0);

    await form.getByLabel('Include recent log lines').check();
    await form.getByLabel('Title').fill('Title');
    await form.getByLabel('Description').fill('Description');
    await shot(page, 'feedback-form');
    await form.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByText('Your report was sent.').waitFor();
    assert.deepEqual((await calls(page, 'send_feedback'))[0], {
      payload: { tur: 'feedback', metin: '[hata] Title\n\nDescription', surum: '', macos_surumu: '', gunluk_ozeti: 'bilgi satırı' },
    });
    await noViolations(page);
    await page.close();
  });

  it('clearing the library asks first; the factory reset empties local storage before its call', async () => {
    const page = await browser().open({
      clear_library: { value: '/data/Corvak-sifirlama-oncesi-2026-12-18.db' },
      fabrika_ayarlarina_don: { hold: true, error: 'corvak:error:{"key":"error.backend.busy_mutation"}' },
    });
    const settings = await openSettings(page);
    await settings.getByRole('button', { name: 'Clear the whole library' }).click();
    await page.getByRole('alertdialog', { name: 'Clear the whole library?' }).waitFor();
    await shot(page, 'clear-library-confirm');
    assert.equal((await calls(page, 'clear_library')).length, 0);
    await page.getByRole('button', { name: 'Clear library' }).click();
    await until(page, 'clear_library');
    await settings.getByText('The library was reset. A backup of the old library was kept.').waitFor();
    await settings.getByRole('button', { name: 'Show backup' }).waitFor();

    await page.evaluate(() => window.localStorage.setItem('corvak.deneme', '1'));
    await settings.getByRole('button', { name: 'Reset Corvak' }).click();
    await page.getByRole('button', { name: 'Reset and restart' }).click();
    await until(page, 'fabrika_ayarlarina_don');
    // Still running: the page's own storage is already empty.
    assert.equal(await page.evaluate(() => window.localStorage.getItem('corvak.deneme')), null);
    await release(page, 'fabrika_ayarlarina_don');
    await settings.getByText('Another change is still being saved. Try again in a moment.').waitFor();
    await noViolations(page);
    await page.close();
  });

  it('a scoped reset reads the library again; the outcome stays readable through the catalogue swap of a clearing', async () => {
    const page = await browser().open({
      ...clips(3),
      reset_scope: { value: '/data/Corvak-sifirlama-oncesi-2026-12-18.db' },
      clear_library: { hold: true, value: '/data/Corvak-sifirlama-oncesi-2026-12-18-2.db' },
    });
    const settings = await openSettings(page);
    const listed = (await calls(page, 'list_videos')).length;
    const counted = (await calls(page, 'library_stats')).length;
    const folders = (await calls(page, 'list_collections')).length;
    await settings.getByRole('button', { name: 'Reset decisions' }).click();
    await until(page, 'reset_scope');
    assert.deepEqual((await calls(page, 'reset_scope'))[0], { kapsam: 'kararlar' });
    // the rows, the counters and the side panels' folders are read afresh
    await until(page, 'list_videos', listed + 1);
    await until(page, 'library_stats', counted + 1);
    await until(page, 'list_collections', folders + 1);
    await settings.getByText('The library was reset. A backup of the old library was kept.').waitFor();

    // The clearing's own catalogue event arrives before its answer; Settings stays open for the outcome.
    await settings.getByRole('button', { name: 'Clear the whole library' }).click();
    await page.getByRole('button', { name: 'Clear library' }).click();
    await until(page, 'clear_library');
    await emit(page, 'katalog-degisti', { nesil: 2, klipleri_koru: false });
    await release(page, 'clear_library');
    await settings.getByText('The library was reset. A backup of the old library was kept.').waitFor();
    await new Promise((r) => setTimeout(r, 600));
    assert.ok(await settings.isVisible(), 'Settings closed under the outcome');
    assert.ok(await settings.getByText('The library was reset. A backup of the old library was kept.').isVisible());
    // brought into sight inside the scrolling Settings body
    const inSight = await page.evaluate(() => {
      const p = document.querySelector('.ayar-bolum [role=status]');
      let box = p.parentElement;
      while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
      const r = p.getBoundingClientRect(),
        v = (box ?? document.documentElement).getBoundingClientRect();
      return r.top >= v.top && r.bottom <= v.bottom && r.bottom <= window.innerHeight;
    });
    assert.ok(inSight, 'the outcome lies outside the visible part of Settings');
    await settings.getByRole('button', { name: 'Show backup' }).click();
    await until(page, 'reveal_in_folder');
    assert.deepEqual((await calls(page, 'reveal_in_folder'))[0], { path: '/data/Corvak-sifirlama-oncesi-2026-12-18-2.db' });
    await shot(page, 'clear-library-done');
    await noViolations(page);
    await page.close();
  });

  it('deleting what the analysis learned asks first and says how many results went', async () => {
    const page = await browser().open({ sense_temizle: { value: 42 } });
    const settings = await openSettings(page);
    const row = settings.getByRole('region', { name: 'What the analysis learned' });
    await row.getByRole('button', { name: 'Delete analysis results' }).click();
    const question = page.getByRole('alertdialog', { name: 'Delete what the analysis learned?' });
    await question.waitFor();
    assert.equal((await calls(page, 'sense_temizle')).length, 0);
    await shot(page, 'forget-analysis-question');
    await question.getByRole('button', { name: 'Delete analysis results' }).click();
    await row.getByText('42 analysis results deleted. The analysis is paused; resume it in Activity.').waitFor();
    assert.equal((await calls(page, 'sense_temizle')).length, 1);
    await noViolations(page);
    await page.close();
  });
});
