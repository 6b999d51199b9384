import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, noViolations, ready, release, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const ch = () => ({ enabled: true, available: true, searchable: true, analyzed: 4, total: 4 });
const coverage = { core_text: ch(), speech: ch(), ocr: ch(), visual: ch() };
const ev = (snippet) => ({ source: 'filename', timestamp_ms: null, snippet, source_rank: null, score: null });
const found = {
  results: [2, 3].map((id, i) => ({
    clip_id: id,
    rank: i + 1,
    clip: { id, name: `deniz${id}.mp4`, state: null },
    evidence: [ev(`deniz${id}.mp4`)],
    band: 'kesin',
  })),
  ids: [2, 3],
  total: 2,
  from_text: 0,
  text_ids: [],
  from_visual: 0,
  visual_ids: [],
  visual_used: false,
  visual_skip: 'kurulmadi',
  sureler: { kapsam_ms: 0, vektor_ms: 0, fts_ms: 0, kosinus_ms: 0, kanit_ms: 0, gomu_sayisi: 0, sicak: false },
  moments: [],
  kosullar: [],
  metinler: ['deniz'],
  coverage,
  sayilar: [],
  gorsel_belirgin: [],
  aday_siniri: null,
};

describe('marking right answers with D', () => {
  it('toggles the mark of the clip under the cursor with the search on screen as its record', async () => {
    const page = await browser().open({
      ...clips(4),
      search: { value: found },
      search_coverage: { value: coverage },
      search_truth: { value: [3] },
      mark_search_truth: { seq: [{ value: [2, 3] }, { value: [3] }] },
    });
    await ready(page);
    await page.locator('#arama-kutusu').pressSequentially('deniz', { delay: 10 });
    await page.waitForSelector('.kart[data-id="3"] .kanit-dogru');
    // the marks follow the text in the box; only the last answer counts
    assert.deepEqual((await calls(page, 'search_truth')).at(-1), { query: 'deniz' });
    assert.equal(await page.locator('.kart[data-id="2"] .kanit-dogru').count(), 0);
    await page.locator('.kart[data-id="2"]').click();
    await page.keyboard.press('d');
    await page.waitForSelector('.kart[data-id="2"] .kanit-dogru');
    await until(page, 'mark_search_truth');
    const [first] = await calls(page, 'mark_search_truth');
    const sent = (await calls(page, 'search'))[0];
    assert.deepEqual(first, {
      query: 'deniz',
      clipId: 2,
      dogru: true,
      istek: {
        terimler: ['deniz'],
        suzgecler: [],
        kapsam: sent.kapsam,
        dil: 'en',
        haricler: [],
        gorunum: { tahmin_tavani: 24, politika: 'kesin-yoksa-sakla-v1' },
      },
    });
    await themeShots(page, 'search-truth-marked');
    await page.keyboard.press('d');
    await until(page, 'mark_search_truth', 2);
    assert.equal((await calls(page, 'mark_search_truth'))[1].dogru, false);
    await page.waitForFunction(() => !document.querySelector('.kart[data-id="2"] .kanit-dogru'));
    await noViolations(page);
    await page.close();
  });

  it('says when a mark fails and reloads the marks', async () => {
    const page = await browser().open({
      ...clips(4),
      search: { value: found },
      search_truth: { seq: [{ value: [] }, { value: [] }] },
      mark_search_truth: { error: 'database is locked' },
    });
    await ready(page);
    await page.locator('#arama-kutusu').pressSequentially('deniz', { delay: 10 });
    await page.waitForSelector('.kart[data-id="2"]');
    await page.locator('.kart[data-id="2"]').click();
    await page.keyboard.press('d');
    await page.getByText('The mark could not be saved.').waitFor();
    await until(page, 'search_truth', 2);
    await page.waitForFunction(() => !document.querySelector('.kart[data-id="2"] .kanit-dogru'));
    await page.close();
  });
});

const card = {
  sorgu: 3,
  top1: 1 / 3,
  top5: 2 / 3,
  top10: 2 / 3,
  kacirma: 1 / 3,
  medyan: 1.5,
  mrr: 0.5,
  gecersiz: 1,
  sonuclar: [
    { sorgu: 'deniz', sira: 1, donen: 4, dogru_sayisi: 1 },
    { sorgu: 'orman', sira: null, donen: 0, dogru_sayisi: 2 },
    { sorgu: 'yol', sira: 2, donen: 3, dogru_sayisi: 1 },
  ],
  eski: 2,
  uretim: [{ sorgu: 'deniz', dogrular: [5], ham: [4, 5], kesin: [5], belirgin: [], haric: [4], ortam_farki: true }],
};

describe('the developer settings', () => {
  it('runs the exam over the marked searches and shows its figures', async () => {
    const page = await browser().open({
      ...clips(1),
      search_truth_list: {
        value: [
          { sorgu: 'deniz', klipler: [5] },
          { sorgu: 'orman', klipler: [6] },
          { sorgu: 'yol', klipler: [7] },
        ],
      },
      search_exam: { hold: true, value: card },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const panel = page.locator('section.sinav');
    await panel.getByText('3 marked searches').waitFor();
    await panel.getByRole('button', { name: 'Run the exam' }).click();
    await panel.getByRole('button', { name: 'Running…' }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Running…' }).isDisabled(), true);
    await release(page, 'search_exam');
    await panel.locator('[data-olcu="exam.top1"]').waitFor();
    assert.equal(await panel.locator('[data-olcu="exam.top1"]').innerText(), '%33.3');
    assert.equal(await panel.locator('[data-olcu="exam.median"]').innerText(), '1.5');
    assert.equal(await panel.locator('[data-olcu="exam.mrr"]').innerText(), '0.500');
    assert.equal(await panel.locator('[data-olcu="exam.invalid"]').innerText(), '1');
    await panel.getByText('Searches replayed as they were run').waitFor();
    // replayed: raw rank 2; the excluded clip 4 gone, rank 1 on the first screen
    const replay = await panel.locator('.sinav-tekrar tbody tr').first().locator('td').allInnerTexts();
    assert.deepEqual(replay, ['%0', '%100', '%100']);
    await panel.getByText('1 replay ran with different models', { exact: false }).waitFor();
    await panel.getByText('2 searches have older marks', { exact: false }).waitFor();
    assert.deepEqual(await panel.locator('.sinav-kotuler li').allInnerTexts(), ['orman not found', 'yol rank 2', 'deniz rank 1']);
    await themeShots(page, 'settings-exam');
    await page.close();
  });

  it('says when nothing is marked, and measures the visual scores of one query', async () => {
    const page = await browser().open({
      ...clips(1),
      search_truth_list: { value: [] },
      search_scores: {
        seq: [
          { error: 'corvak:error:{"key":"error.backend.visual_unavailable"}' },
          {
            value: {
              query: 'deniz',
              total: 2,
              floor: 0.065,
              ratio: 0.72,
              top: 0.4,
              cliff_at: 1,
              cliff_drop: 0.5,
              ayrisma: 0.065,
              passing: 1,
              rows: [
                { id: 1, name: 'a.mov', score: 0.4, passes: true },
                { id: 2, name: 'b.mov', score: 0.2, passes: false },
              ],
            },
          },
        ],
      },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('section.sinav').getByText('No search has a marked answer yet', { exact: false }).waitFor();
    await page.locator('section.sinav').getByRole('button', { name: 'Look again' }).click();
    await until(page, 'search_truth_list', 2);

    const panel = page.locator('section.kalibrasyon');
    const measure = panel.getByRole('button', { name: 'Measure' });
    assert.equal(await measure.isDisabled(), true);
    await panel.getByLabel('Query').fill('  deniz ');
    await measure.click();
    await panel.getByText("Visual search isn't available on this computer.").waitFor();
    await measure.click();
    await panel.locator('.kalibrasyon-rapor').waitFor();
    assert.deepEqual(await calls(page, 'search_scores'), [{ query: 'deniz' }, { query: 'deniz' }]);
    assert.equal(
      await panel.locator('.kalibrasyon-rapor').innerText(),
      '2 clips scored, passing: 1\nayrışma 0.0650 · tepe 0.4000 · taban 0.065 · bant 0.72\nlargest drop after clip 2: 50%\n\n  1 ✓ 0.4000  a.mov\n  2 · 0.2000  b.mov',
    );
    await themeShots(page, 'settings-calibration');
    await noViolations(page);
    await page.close();
  });
});
