import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, noViolations, ready, release, themeShots as shots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const openDialog = (page, detail) =>
  page.evaluate((d) => window.dispatchEvent(new CustomEvent('corvak:link-proje', { detail: d })), detail);
const DELIVERY = { ids: [1, 2, 3], hedef: '/media/ana/RAID/Trip', proje: 'Trip' };
const RESULT = {
  yol: '/media/ana/RAID/Trip/Trip 2.xml',
  klip: 2,
  sahne: 5,
  dizgi: 3,
  atlanan: 1,
  liste_eksik: 1,
  kisalar: { klasor: '/media/ana/RAID/Trip/Trip shorts', adet: 1, baglanamayan: 0 },
};

describe('the editing-application project dialog', () => {
  it('starts on the stored program, sends the interface words and shows what it wrote', async () => {
    const page = await browser().open({ ...clips(3), link_ayar_oku: { value: 'resolve' }, link_hazirla: { value: RESULT, hold: true } });
    await ready(page);
    await openDialog(page, DELIVERY);
    const dialog = page.getByRole('dialog', { name: 'Project for an editing application' });
    await dialog.waitFor();
    await until(page, 'link_ayar_oku');
    await page.waitForFunction(() => document.querySelector('input[value="resolve"]')?.checked);
    assert.equal(await dialog.getByLabel('Project name').inputValue(), 'Trip');
    await dialog.getByLabel('Premiere Pro').check();
    await dialog.getByLabel('Put vertical clips in a folder of their own').check();
    assert.equal(await dialog.getByLabel('Folder name').inputValue(), '{project} shorts');
    await shots(page, 'link-project-form');
    await dialog.getByRole('button', { name: 'Create project' }).click();
    await dialog.getByRole('button', { name: 'Creating…' }).waitFor();
    const [sent] = await calls(page, 'link_hazirla');
    assert.deepEqual(sent, {
      ids: [1, 2, 3],
      hedef: '/media/ana/RAID/Trip',
      proje: 'Trip',
      bicim: 'xmeml',
      sozluk: {
        secmeler: 'Selects',
        tumu: 'All',
        kayit: 'Recording',
        liste: 'Shot list',
        odak_kacik: 'Out of focus',
        sarsinti: 'Camera shake',
      },
      kisalar: '{project} shorts',
    });
    await release(page, 'link_hazirla');
    const lines = await dialog.locator('.sonuc-satirlar li').allTextContents();
    assert.deepEqual(lines, [
      'Written: Trip 2.xml',
      'Clips: 2 · scenes: 5 · timelines: 3',
      '1 clip was left out: no delivered copy was found.',
      '1 shot list has clips that were not delivered.',
      '1 vertical clip placed in /media/ana/RAID/Trip/Trip shorts',
    ]);
    await shots(page, 'link-project-result');
    // Another application: the same export again, the choices kept.
    await dialog.getByRole('button', { name: 'Prepare for another application' }).click();
    await dialog.getByLabel('Final Cut Pro').check();
    await dialog.getByLabel('Put vertical clips in a folder of their own').uncheck();
    await dialog.getByRole('button', { name: 'Create project' }).click();
    await release(page, 'link_hazirla');
    await dialog.getByRole('button', { name: 'Done' }).waitFor();
    const second = (await calls(page, 'link_hazirla'))[1];
    assert.equal(second.bicim, 'fcpxml');
    assert.equal(second.kisalar, null);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    await noViolations(page);
    await page.close();
  });

  it('speaks the interface language and says why nothing was written', async () => {
    const page = await browser().open(
      { ...clips(1), link_hazirla: { error: 'corvak:error:{"key":"error.link.no_copies"}' } },
      { language: 'tr' },
    );
    await ready(page);
    await openDialog(page, { ids: [7], hedef: '/media/ana/RAID/Gün 1' });
    const dialog = page.getByRole('dialog', { name: 'Kurgu programı için proje' });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Proje adı').inputValue(), 'Gün 1');
    await dialog.getByRole('button', { name: 'Projeyi oluştur' }).click();
    const alert = dialog.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'Bu kliplerin hiçbirinin diskte teslim edilmiş kopyası yok.');
    const [sent] = await calls(page, 'link_hazirla');
    assert.equal(sent.sozluk.secmeler, 'Seçmeler');
    assert.equal(sent.bicim, 'fcpxml');
    await shots(page, 'link-project-error');
    await page.close();
  });

  it('ignores an event that names no clips', async () => {
    const page = await browser().open(clips(1), { language: 'en' });
    await ready(page);
    await openDialog(page, { ids: [], hedef: '/x' });
    await openDialog(page, { ids: [5], hedef: '' });
    await openDialog(page, { ids: [4], hedef: '/media/ana/RAID/Day 2' });
    await page.getByRole('dialog').waitFor();
    assert.equal(await page.getByRole('dialog').count(), 1);
    assert.equal(await page.locator('.link-proje-hedef').textContent(), '1 delivered clip in /media/ana/RAID/Day 2');
    await page.close();
  });
});
