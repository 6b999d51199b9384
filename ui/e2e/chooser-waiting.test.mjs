import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();
const TITLE = 'The chooser is waiting for a disk';

describe('a chooser that waits for a disk', () => {
  it('is said with Cancel while it waits, goes once it shows, and Cancel ends that chooser', async () => {
    const page = await browser().open(clips(3));
    await ready(page);
    const notice = page.getByRole('alertdialog', { name: TITLE });

    // a chooser that shows after a slow start takes its word away again
    await emit(page, 'dosya-secici', { kimlik: 1, bekliyor: true });
    await notice.waitFor();
    await emit(page, 'dosya-secici', { kimlik: 1, bekliyor: false });
    await notice.waitFor({ state: 'detached' });

    // two waiting at once: the later one is said first, the other after its Cancel
    await emit(page, 'dosya-secici', { kimlik: 2, bekliyor: true });
    await emit(page, 'dosya-secici', { kimlik: 3, bekliyor: true });
    await notice.waitFor();
    assert.match(await notice.innerText(), /does not answer/);
    await shot(page, 'chooser-waiting');
    await notice.getByRole('button', { name: 'Cancel' }).click();
    await notice.waitFor();
    await notice.getByRole('button', { name: 'Cancel' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'dosya_secici_vazgec'), [{ kimlik: 3 }, { kimlik: 2 }]);

    // Escape is a Cancel too; a word for a chooser already gone changes nothing
    await emit(page, 'dosya-secici', { kimlik: 4, bekliyor: true });
    await notice.waitFor();
    await page.keyboard.press('Escape');
    await notice.waitFor({ state: 'detached' });
    await emit(page, 'dosya-secici', { kimlik: 4, bekliyor: false });
    await emit(page, 'dosya-secici', { kimlik: 'x', bekliyor: true });
    assert.equal(await notice.count(), 0);
    assert.deepEqual(await calls(page, 'dosya_secici_vazgec'), [{ kimlik: 3 }, { kimlik: 2 }, { kimlik: 4 }]);
    await noViolations(page);
    await page.close();
  });
});
