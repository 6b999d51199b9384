import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();
const action = (page, eylem) =>
  page.evaluate((e) => window.dispatchEvent(new CustomEvent('corvak:bildirim-eylemi', { detail: { eylem: e } })), eylem);

describe('moved and left-out files', () => {
  it('the missing-files notice relinks the clips of the chosen folder', async () => {
    const page = await browser().open({
      ...clips(3),
      missing_count: { value: 3 },
      'plugin:dialog|open': { value: '/media/user/DISK/moved' },
      relink: { value: { missing: 3, relinked: 1, still_missing: 2, zaten_katalogda: 1 } },
    });
    await ready(page);
    await action(page, 'relink');
    await until(page, 'relink');
    assert.deepEqual((await calls(page, 'relink'))[0], { folder: '/media/user/DISK/moved' });
    const dialogTitle = (await calls(page, 'plugin:dialog|open'))[0].options.title;
    assert.equal(dialogTitle, 'Choose the folder that now holds the moved clips');
    // the warning goes to the notification center with every line of it
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'notify' && String(c.args?.veri).includes('found again')));
    const told = (await calls(page, 'notify')).find((n) => String(n.veri).includes('found again'));
    assert.equal(told.anahtar, 'notifications.message');
    assert.equal(
      JSON.parse(told.veri).mesaj,
      '1 clip found again; still missing: 2.\n1 matching file already belongs to another clip of the library.',
    );
    await shot(page, 'relink-partial');
    await noViolations(page);
    await page.close();
  });

  it('the remaining-files dialog lists each kind with samples', async () => {
    const page = await browser().open({
      ...clips(2),
      remaining_files: {
        value: {
          toplam: 3,
          bayt: 9000,
          kumeler: [
            { tur: 'kamera_onizlemesi', adet: 2, bayt: 8000, ornekler: ['A001.LRV', 'A001.THM'] },
            { tur: 'metadata', adet: 1, bayt: 1000, ornekler: ['notes.TXT'] },
          ],
          okunamadi: true,
        },
      },
    });
    await ready(page);
    await action(page, 'show_remaining');
    const dialog = page.getByRole('dialog', { name: 'Files not in the library' });
    await dialog.waitFor();
    await dialog.getByText('3 files (9 KB) of the scanned folders are not in the library:').waitFor();
    assert.equal(await dialog.locator('li[data-tur="kamera_onizlemesi"] .soluk').textContent(), 'A001.LRV · A001.THM');
    assert.equal(await dialog.getByText('Some folders could not be read, so the list is incomplete.').count(), 1);
    await shot(page, 'remaining-files');
    await dialog.getByRole('button', { name: 'OK' }).click();
    assert.equal(await dialog.count(), 0);
    await noViolations(page);
    await page.close();
  });
});
