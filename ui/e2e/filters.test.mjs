import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, lastList, ready, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

// As auto_filters answers: every counted key with an empty label, then the
// families of the catalogue with their own labels where they have them.
const CHIPS = [
  { id: 0, name: 'vertical', label: '', count: 1 },
  { id: 0, name: 'horizontal', label: '', count: 2 },
  { id: 0, name: 'square', label: '', count: 0 },
  { id: 0, name: 'untagged', label: '', count: 3 },
  { id: 0, name: 'fhd', label: '', count: 2 },
  { id: 0, name: 'res_hd', label: '', count: 1 },
  { id: 0, name: 'fps_standard', label: '', count: 1 },
  { id: 0, name: 'fps_slowmo', label: '', count: 2 },
  { id: 0, name: 'codec_hevc', label: '', count: 2 },
  { id: 0, name: 'codec_h264', label: '', count: 1 },
  { id: 0, name: 'bit10', label: '', count: 1 },
  { id: 0, name: 'short', label: '', count: 1 },
  { id: 0, name: 'blurry', label: '', count: 1 },
  { id: 0, name: 'kapi:noted', label: '', count: 4 },
  { id: 4, name: 'kaynak:4', label: 'Kart A', count: 3 },
  { id: 0, name: 'cam:Sony FX3', label: '', count: 2 },
  { id: 0, name: 'nocamera', label: '', count: 1 },
  { id: 0, name: 'date:2024-05-03', label: '', count: 3 },
  { id: 0, name: 'etiket:gece', label: '', count: 2 },
  { id: 0, name: 'yer:TR/Izmir', label: 'İzmir', count: 2 },
];

const chips = (page) => page.locator('.suzgec-paneli .suzgec-cipi');
const chipNamed = (page, name) => page.locator('.suzgec-paneli .suzgec-cipi', { hasText: name });

describe('the filter panel', () => {
  it('names the chips, toggles a key in the listing and keeps a chip in force at 0', async () => {
    const page = await browser().open({
      ...clips(3),
      auto_filters: { value: CHIPS },
    });
    await ready(page);
    await chipNamed(page, 'HEVC / H.265').waitFor();
    const names = await chips(page).evaluateAll((all) => all.map((c) => c.innerText.replace(/\s+/g, ' ').trim()));
    assert.ok(names.includes('90+ FPS 2'), 'the dictionary name up to its remark');
    assert.ok(names.includes('10-bit and above 1'));
    assert.ok(names.includes('Sony FX3 2'), 'a camera by its name');
    assert.ok(names.includes('#gece 2'));
    assert.ok(names.includes('Kart A 3'), 'a label of its own wins');
    assert.ok(!names.some((n) => n.startsWith('Square')), 'a chip at 0 that is not in force is left out');
    assert.ok(!names.some((n) => n.includes('kapi:')), 'gate counts are no chips');
    const sections = await page.locator('.suzgec-bolum-baslik').allInnerTexts();
    assert.deepEqual(
      sections.map((s) => s.replace(/[▾▸]/g, '').trim()),
      ['What', 'Where and when', 'Technical'],
    );

    await chipNamed(page, 'Vertical').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.filters.length === 1);
    assert.deepEqual((await lastList(page)).filters, ['vertical']);
    await until(page, 'auto_filters', 2);
    assert.deepEqual((await calls(page, 'auto_filters')).at(-1).filters, ['vertical']);
    await page.locator('.suzgec-cipi[aria-pressed="true"]', { hasText: 'Vertical' }).waitFor();

    await chipNamed(page, 'Full HD').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.filters.length === 2);
    assert.deepEqual((await lastList(page)).filters, ['vertical', 'fhd']);
    await page.locator('.sol-panel').evaluate((panel) => panel.scrollTo(0, 0));
    await themeShots(page, 'filter-panel');

    // a second click takes the key off again
    await chipNamed(page, 'Vertical').click();
    await page.waitForFunction(
      () =>
        window.__calls
          .filter((c) => c.command === 'list_videos')
          .at(-1)
          .args.filters.join() === 'fhd',
    );
    assert.deepEqual((await calls(page, 'auto_filters')).at(-1).filters, ['fhd']);

    // a tag narrows by the listing's tag, not by a filter key
    await chipNamed(page, '#gece').click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.tag === 'gece');
    assert.deepEqual((await lastList(page)).filters, ['fhd']);

    // all at once
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await page.waitForFunction(() => {
      const last = window.__calls.filter((c) => c.command === 'list_videos').at(-1).args;
      return last.filters.length === 0 && last.tag === '';
    });
    assert.equal(await page.getByRole('button', { name: 'Clear filters' }).count(), 0);
    await page.close();
  });

  it('keeps a chip in force that now counts nothing, and folds a section', async () => {
    const narrowed = CHIPS.map((c) => (c.name === 'square' ? { ...c, count: 0 } : c));
    const page = await browser().open({
      ...clips(3),
      auto_filters: { value: narrowed },
    });
    await ready(page);
    await chipNamed(page, 'Horizontal').click();
    await page.locator('.suzgec-cipi[aria-pressed="true"]', { hasText: 'Horizontal' }).waitFor();
    // the answer for the narrowed listing says 0 for it: still shown, still in force
    await page.evaluate(() => {
      window.__FAKE__.answers.auto_filters = {
        value: window.__FAKE__.answers.auto_filters.value.map((c) => (c.name === 'horizontal' ? { ...c, count: 0 } : c)),
      };
    });
    await chipNamed(page, 'Full HD').click();
    await page.locator('.suzgec-cipi[aria-pressed="true"][data-anahtar="horizontal"] .sayi', { hasText: /^0$/ }).waitFor();

    const technical = page.locator('.suzgec-bolum-baslik', { hasText: 'Technical' });
    await technical.click();
    assert.equal(await technical.getAttribute('aria-expanded'), 'false');
    assert.equal(await chipNamed(page, 'HEVC').count(), 0);
    await technical.click();
    await chipNamed(page, 'HEVC').waitFor();
    await page.close();
  });

  it('follows the interface language', async () => {
    const page = await browser().open({ ...clips(3), auto_filters: { value: CHIPS } }, { language: 'tr' });
    await ready(page);
    await chipNamed(page, 'Dikey').waitFor();
    await chipNamed(page, '90+ FPS').waitFor();
    assert.equal(await page.locator('.suzgec-bolum-baslik', { hasText: 'Teknik' }).count(), 1);
    await page.close();
  });
});
