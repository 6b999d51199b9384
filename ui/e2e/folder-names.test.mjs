import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, ready, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();

const offered = async (page) => (await page.locator('.klasor-onerileri button').allTextContents()).map((t) => t.trim());

async function openNewFolder(page, card, key) {
  await ready(page);
  await page.waitForSelector('.raf');
  await page.locator(`.kart[data-id="${card}"]`).click();
  await page.keyboard.press(key);
  await page.getByRole('dialog').locator('input').waitFor();
}

describe('names offered for a new folder', () => {
  it('puts the names for the clips first, drops repeats and existing folders, filters as the user types and completes with Tab', async () => {
    const page = await browser().open(
      {
        ...clips(3),
        list_collections: { value: [{ id: 1, name: '', label: 'Drone', count: 2, yuva: 1 }] },
        sense_onerileri: {
          value: [
            { ad: 'Plaj', klip_sayisi: 3, kaynaklar: ['gorsel'], puan: 8 },
            { ad: 'Platform', klip_sayisi: 2, kaynaklar: ['ses', 'yazi'], puan: 3 },
            { ad: 'roportaj ', klip_sayisi: 2, kaynaklar: ['ses', 'gorsel'], puan: 2 },
          ],
        },
        create_collection: { value: 9 },
      },
      { language: 'tr' },
    );
    await openNewFolder(page, 3, '2');
    await page.waitForFunction(() => document.querySelectorAll('.klasor-onerileri button').length === 11);
    assert.deepEqual(await calls(page, 'sense_onerileri'), [{ fileIds: [3], dil: 'tr' }]);
    assert.deepEqual(await offered(page), [
      'Plaj',
      'Platform',
      'roportaj',
      'A-roll',
      'B-roll',
      'Kesme',
      'Detay',
      'VFX',
      'Ses',
      'Arşiv',
      'Seçme',
    ]);
    await shot(page, 'folder-names-offered');

    const input = page.getByRole('dialog').locator('input');
    await input.fill('plA');
    assert.deepEqual(await offered(page), ['Plaj', 'Platform']);
    await shot(page, 'folder-names-typed');
    await page.keyboard.press('Tab');
    assert.equal(await input.inputValue(), 'Plaj');
    await input.fill('ars');
    assert.deepEqual(await offered(page), ['Arşiv']);
    await page.locator('.klasor-onerileri button', { hasText: 'Arşiv' }).click();
    assert.equal(await input.inputValue(), 'Arşiv');
    await input.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'create_collection'));
    assert.deepEqual(await calls(page, 'create_collection'), [{ name: 'Arşiv', yuva: 2 }]);
    await page.close();
  });

  it('shows the fixed list alone, less the existing folders, when the call fails', async () => {
    const page = await browser().open(
      { ...clips(3), sense_onerileri: { error: 'corvak:error:{"key":"error.backend.catalog_unavailable"}' } },
      { language: 'en' },
    );
    await openNewFolder(page, 2, '4');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'sense_onerileri'));
    await page.locator('.klasor-onerileri button').first().waitFor();
    // the catalogue already holds "B-roll"
    assert.deepEqual(await offered(page), ['A-roll', 'Interview', 'Drone', 'Cutaway', 'Detail', 'VFX', 'Audio', 'Archive', 'Selects']);
    assert.deepEqual(await calls(page, 'sense_onerileri'), [{ fileIds: [2], dil: 'en' }]);
    await page.close();
  });
});
