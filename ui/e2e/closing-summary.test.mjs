import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { clips, noViolations, themeShots, useBrowser, openExportLayer as openLayer } from './harness.mjs';

const browser = useBrowser();

const thumb = (n) => ({
  thumb_path: `/t/${n}.jpg`,
  atlas_path: null,
  atlas_hucre_w: null,
  atlas_hucre_h: null,
  atlas_sutun: null,
  atlas_hucre_sayisi: null,
});
const sheet = { thumb_path: null, atlas_path: '/a/s.jpg', atlas_hucre_w: 160, atlas_hucre_h: 90, atlas_sutun: 5, atlas_hucre_sayisi: 20 };
const away = (u = {}) => ({ foldered: 0, rejected: 0, maybe: 0, sirada: 0, listede_sirada: 0, listede_maybe: 0, birimler: [], ...u });
const summary = (extra = {}) => ({
  foldered: { count: 12, thumbs: Array.from({ length: 8 }, (_, i) => thumb(i)) },
  rejected: { count: 2, thumbs: [sheet] },
  maybe: { count: 1, thumbs: [] },
  listede_sirada: 0,
  listede_maybe: 0,
  ulasilamayan: away(),
  ...extra,
});
const base = (closing) => ({
  ...clips(3),
  export_scope_counts: {
    value: [
      ['folders', 2],
      ['reviewed', 3],
      ['maybe', 1],
      ['reject', 0],
      ['teslim', 0],
      ['all', 3],
    ],
  },
  all_export_ids: { value: [1, 2] },
  list_profiles: { value: [] },
  closing_summary: closing,
});

const groupText = (layer, key) => layer.locator(`[data-kapanis="${key}"] h3`).textContent();

describe('the closing summary in the export step', () => {
  it('shows the three groups with their pictures, less what sits on unplugged disks', async () => {
    const page = await browser().open(
      base({ value: summary({ ulasilamayan: away({ foldered: 5, rejected: 4, birimler: ['Card A', 'Card B'] }) }) }),
    );
    const layer = await openLayer(page);
    const block = layer.getByRole('region', { name: 'Where culling stands' });
    await block.waitFor();
    assert.equal(await groupText(layer, 'foldered'), 'In folders 7');
    // never below zero, even when more are away than counted
    assert.equal(await groupText(layer, 'rejected'), 'Rejected 0');
    assert.equal(await groupText(layer, 'maybe'), 'Maybe 1');
    assert.equal(await layer.locator('[data-kapanis="foldered"] img').count(), 8);
    assert.equal(await layer.locator('[data-kapanis="rejected"] .kapanis-hucre img').count(), 1);
    assert.equal(await layer.locator('[data-kapanis="maybe"] img').count(), 0);
    assert.equal(await layer.locator('[data-kapanis="takili-degil"]').textContent(), 'Not connected: Card A, Card B');
    await themeShots(page, 'closing-summary');
    await noViolations(page);
  });

  it('shows no summary when the command fails, and no disk line when all are plugged in', async () => {
    const failed = await browser().open(base({ error: 'poisoned lock: another task failed inside' }));
    const layer = await openLayer(failed);
    await layer.locator('[data-kapsam="folders"]').waitFor();
    assert.equal(await layer.locator('.kapanis-ozet').count(), 0);

    const fine = await browser().open(base({ value: summary() }));
    const shown = await openLayer(fine);
    await shown.locator('.kapanis-ozet').waitFor();
    assert.equal(await groupText(shown, 'foldered'), 'In folders 12');
    assert.equal(await shown.locator('[data-kapanis="takili-degil"]').count(), 0);
  });
});
