import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, release, themeShots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const coverageOf = (speech = [10, 10], visual = [10, 10], ocr = [10, 10]) => {
  const ch = ([analyzed, total]) => ({ enabled: true, available: true, searchable: true, analyzed, total });
  return { core_text: { ...ch([10, 10]) }, speech: ch(speech), ocr: ch(ocr), visual: ch(visual) };
};

const ev = (source, extra = {}) => ({ source, timestamp_ms: null, snippet: null, source_rank: null, score: null, ...extra });

/** A search answer with its members in the order the application writes them. */
function answer(results, extra = {}) {
  const ids = results.map((r) => r.clip_id);
  return {
    results: results.map((r, i) => ({
      clip_id: r.clip_id,
      rank: i + 1,
      clip: { id: r.clip_id, name: r.name ?? `clip${r.clip_id}.mp4`, state: null },
      evidence: r.evidence ?? [ev('filename', { snippet: r.name ?? `clip${r.clip_id}.mp4` })],
      band: r.band ?? 'kesin',
    })),
    ids,
    total: ids.length,
    from_text: 0,
    text_ids: [],
    from_visual: (extra.visual_ids ?? []).length,
    visual_ids: [],
    visual_used: false,
    visual_skip: 'kurulmadi',
    sureler: { kapsam_ms: 0.1, vektor_ms: 0, fts_ms: 0.4, kosinus_ms: 0, kanit_ms: 0.2, gomu_sayisi: 0, sicak: false },
    moments: [],
    kosullar: [],
    metinler: ['deniz'],
    coverage: coverageOf(),
    sayilar: [],
    gorsel_belirgin: [],
    aday_siniri: null,
    ...extra,
  };
}

const library = clips(4);
const found = answer([
  {
    clip_id: 2,
    name: 'deniz_kenari.mp4',
    evidence: [
      ev('filename', { snippet: 'deniz_kenari.mp4' }),
      ev('speech', { timestamp_ms: 65000, snippet: 'deniz çok güzel', source_rank: 1, score: 0.61 }),
    ],
  },
  { clip_id: 3, name: 'iskele.mp4', band: 'sinirda', evidence: [ev('note', { snippet: 'denize bakan iskele' })] },
]);

const typeInBox = (page, text) => page.locator('#arama-kutusu').pressSequentially(text, { delay: 10 });
const cardIds = (page) => page.$$eval('.izgara .kart', (all) => all.map((c) => Number(c.dataset.id)));

describe('the search box', () => {
  it('sends one search for quick typing, with the view as scope, and shows the results with their evidence', async () => {
    const page = await browser().open({ ...library, search: { value: found }, search_coverage: { value: coverageOf() } });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.waitForSelector('.kart[data-id="2"] .kanit-speech');
    await page.waitForTimeout(300);
    const sent = await calls(page, 'search');
    assert.deepEqual(
      sent.map((s) => s.terimler),
      [['deniz']],
    );
    assert.deepEqual(sent[0], {
      terimler: ['deniz'],
      suzgecler: [],
      kapsam: { filter: 'all', collection: 0, tag: '', filters: [] },
      dil: 'en',
      istek: sent[0].istek,
    });
    assert.equal(typeof sent[0].istek, 'number');
    assert.deepEqual(await cardIds(page), [2, 3]);
    assert.equal(await page.locator('.kart[data-id="2"] .kanit-speech').innerText(), 'Speech 1:05');
    assert.equal(await page.locator('.kart[data-id="3"] .sonuc-bant').innerText(), 'Possible');
    assert.equal(await page.locator('.imza-bari').getByText('2 clips').count(), 1);
    await themeShots(page, 'search-results');
    await noViolations(page);
    // emptying the box brings the library back
    await page.locator('#arama-kutusu').fill('');
    await page.waitForFunction(() => document.querySelectorAll('.izgara .kart').length === 4);
    await page.close();
  });

  it('shows a search typed while the library is still arriving, and keeps it when the rest comes', async () => {
    const page = await browser().open({
      ...library,
      list_videos: { ...library.list_videos, hold: true },
      search: { value: found },
      search_coverage: { value: coverageOf() },
    });
    // the first screen lets the start card go before the listing answers
    await ready(page);
    assert.deepEqual(await cardIds(page), [1, 2, 3, 4]);
    await typeInBox(page, 'deniz');
    await page.waitForSelector('.kart[data-id="2"] .kanit-speech');
    assert.deepEqual(await cardIds(page), [2, 3]);
    await release(page, 'list_videos');
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').every((c) => c.end !== null));
    await page.waitForTimeout(300);
    assert.deepEqual(await cardIds(page), [2, 3]);
    await page.close();
  });

  it('drops the running search when typing goes on, and ignores its late answer', async () => {
    const older = answer([{ clip_id: 1, name: 'old.mp4' }]);
    const newer = answer([{ clip_id: 4, name: 'deniz_kum.mp4' }]);
    const page = await browser().open({ ...library, search: { seq: [{ hold: true, value: older }, { value: newer }] } });
    await ready(page);
    await typeInBox(page, 'deniz');
    await until(page, 'search');
    await typeInBox(page, ' kum');
    await until(page, 'search', 2);
    const [first, second] = await calls(page, 'search');
    assert.deepEqual(await calls(page, 'search_birak'), [{ istek: first.istek }]);
    assert.notEqual(second.istek, first.istek);
    assert.deepEqual(second.terimler, ['deniz kum']);
    await page.waitForSelector('.kart[data-id="4"]');
    await release(page, 'search');
    await page.waitForTimeout(200);
    assert.deepEqual(await cardIds(page), [4]);
    await page.close();
  });

  it('keeps quiet about a superseded search and shows any other failure', async () => {
    const page = await browser().open({
      ...library,
      search: { seq: [{ error: 'search.superseded' }, { error: 'corvak:error:{"key":"error.backend.catalog_readonly"}' }] },
    });
    await ready(page);
    await typeInBox(page, 'deniz');
    await until(page, 'search');
    await page.waitForTimeout(150);
    assert.equal(await page.locator('.imza-bari [role="alert"]').count(), 0);
    await typeInBox(page, 'x');
    await page.locator('.imza-bari [role="alert"]').getByText("The library can't be written to right now.").waitFor();
    await page.close();
  });

  it('shows nothing when no kept result can be trusted, and says so', async () => {
    const guesses = answer(Array.from({ length: 6 }, (_, i) => ({ clip_id: i + 1, band: 'sinirda' })));
    const page = await browser().open({ ...library, search: { value: guesses } });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.getByText('No clip matches this search for sure.').waitFor();
    assert.deepEqual(await cardIds(page), []);
    await themeShots(page, 'search-none-sure');
    // the expanded list still reaches them
    await page.getByRole('button', { name: 'Show 6 more possible matches' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.izgara .kart').length === 6);
    assert.deepEqual(await cardIds(page), [1, 2, 3, 4, 5, 6]);
    assert.equal(await page.getByText('No clip matches this search for sure.').count(), 0);
    await page.close();
  });

  it('turns Enter into a term chip, names built-in filters and sends the filter a count chip names', async () => {
    const counted = answer([{ clip_id: 2 }], {
      sayilar: [
        { id: 0, name: 'short', label: 'Short', count: 1 },
        { id: 0, name: 'etiket:gece', label: '', count: 3 },
        { id: 0, name: 'long', label: 'Long', count: 0 },
        { id: 0, name: 'horizontal', label: '', count: 1 },
      ],
    });
    const page = await browser().open({ ...library, search: { value: counted } });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.arama-sayilari');
    const chips = await page.$$eval('.sayi-cipi', (all) => all.map((c) => c.innerText.replace(/\s+/g, ' ')));
    assert.deepEqual(
      chips,
      ['Short 1', '#gece 3', 'Horizontal 1'],
      'a chip without a label of its own takes its dictionary name; none at 0',
    );
    assert.equal(await page.locator('#arama-kutusu').inputValue(), '');
    assert.equal(
      await page
        .locator('.arama-cipi')
        .innerText()
        .then((t) => t.startsWith('deniz')),
      true,
    );
    await page.locator('.sayi-cipi', { hasText: '#gece' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'search').at(-1).args.suzgecler.length === 1);
    const last = (await calls(page, 'search')).at(-1);
    assert.deepEqual([last.terimler, last.suzgecler], [['deniz'], ['etiket:gece']]);
    await themeShots(page, 'search-chips');
    await page.close();
  });
});

describe('exclusion chips', () => {
  const results = answer([{ clip_id: 1 }, { clip_id: 2 }, { clip_id: 3 }], {
    sayilar: [{ id: 0, name: 'short', label: 'Short', count: 2 }],
  });
  const hints = [
    [[2, 3], 0, '2 clips set aside'],
    [[2, 3], 3, '2 clips set aside, uncertain ones kept: 3'],
    [[], 3, 'nothing certain, 3 uncertain ones kept'],
    [[], 1, 'nothing certain, 1 uncertain one kept'],
    [[], 0, 'no clip matches'],
  ];
  for (const [kesin, tahmin, hint] of hints) {
    it(`kesin ${kesin.length} and tahmin ${tahmin}: "${hint}"`, async () => {
      const page = await browser().open({ ...library, search: { value: results }, search_exclude: { value: { kesin, tahmin } } });
      await ready(page);
      await typeInBox(page, 'deniz');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.kart[data-id="3"] .sonuc-bant');
      await typeInBox(page, '-gece short');
      await page.keyboard.press('Enter');
      await page.locator('.arama-haric').getByText(hint).waitFor();
      assert.deepEqual(await calls(page, 'search_exclude'), [{ terim: 'gece', suzgecler: ['short'] }]);
      await page.waitForFunction((n) => document.querySelectorAll('.izgara .kart').length === n, 3 - kesin.length);
      assert.deepEqual(
        await cardIds(page),
        [1, 2, 3].filter((id) => !kesin.includes(id)),
      );
      if (tahmin === 3 && kesin.length) await themeShots(page, 'search-exclusion');
      await page.close();
    });
  }

  it('a failing test shows its error and drops the chip', async () => {
    const page = await browser().open({ ...library, search: { value: results } });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.kart[data-id="3"]');
    await page.evaluate(() => {
      window.__FAKE__.answers.search_exclude = {
        error: 'corvak:error:{"key":"error.backend.not_built","params":{"komut":"search_exclude"}}',
      };
    });
    await typeInBox(page, '-gece');
    await page.keyboard.press('Enter');
    await page.locator('.imza-bari [role="alert"]').getByText('This feature is not available in this version yet.').waitFor();
    assert.equal(await page.locator('.arama-haric').count(), 0);
    assert.deepEqual(await cardIds(page), [1, 2, 3]);
    await page.close();
  });
});

describe('coverage and analysing now', () => {
  it('names how far the channels have come and asks before analysing the offered channels', async () => {
    const page = await browser().open({
      ...library,
      search: { value: answer([{ clip_id: 2 }], { coverage: coverageOf([3, 10], [5, 10]) }) },
      search_coverage: { value: coverageOf([3, 10], [5, 10]) },
      analysis_status: {
        value: {
          ready: 3,
          total: 10,
          needs_download: false,
          download_mb: 0,
          speech_possible: true,
          pending: 7,
          kanallar: ['visual', 'text', 'speech'],
          defo_bekleyen: 0,
          ses_bekleyen: 7,
        },
      },
      prepare_search: { value: 'Her şey zaten çözümlenmiş.' },
    });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.getByText('Sense: 3 of 10 clips analysed so far, so some results may be missing.').waitFor();
    await page.getByRole('button', { name: 'Analyse now' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Analyse now?' });
    await dialog.waitFor();
    await page.waitForSelector('.onay-kanallar li');
    assert.deepEqual(await page.$$eval('.onay-kanallar li', (all) => all.map((li) => li.textContent)), [
      'Speech',
      'Pictures',
      'On-screen text',
    ]);
    await themeShots(page, 'search-consent');
    const listsBefore = (await calls(page, 'list_videos')).length;
    const searchesBefore = (await calls(page, 'search')).length;
    await dialog.getByRole('button', { name: 'Start' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'prepare_search'), [{ kanallar: ['speech', 'visual', 'text'] }]);
    await page.waitForFunction(
      ([l, s]) =>
        window.__calls.filter((c) => c.command === 'list_videos').length > l &&
        window.__calls.filter((c) => c.command === 'search').length > s,
      [listsBefore, searchesBefore],
    );
    await page.close();
  });

  it('says nothing when every channel has analysed everything', async () => {
    const page = await browser().open({
      ...library,
      search: { value: answer([{ clip_id: 2 }]) },
      search_coverage: { value: coverageOf() },
    });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.waitForSelector('.kart[data-id="2"]');
    assert.equal(await page.locator('.arama-kapsam').count(), 0);
    await page.close();
  });

  it('keeps the dialog open with the error when analysing cannot start', async () => {
    const page = await browser().open({
      ...library,
      search: { value: answer([{ clip_id: 2 }], { coverage: coverageOf([3, 10]) }) },
      analysis_status: { value: { kanallar: ['speech'] } },
      prepare_search: { error: 'corvak:error:{"key":"error.backend.not_built","params":{"komut":"prepare_search"}}' },
    });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.getByRole('button', { name: 'Analyse now' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Analyse now?' });
    await page.waitForSelector('.onay-kanallar li');
    await dialog.getByRole('button', { name: 'Start' }).click();
    await dialog.getByText('This feature is not available in this version yet.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Start' }).isEnabled(), true);
    await page.close();
  });
});

describe('saved searches', () => {
  // no condition words: each chip keeps its own text
  const found = answer([{ clip_id: 1 }, { clip_id: 2 }], { metinler: [] });

  it('saves the phrases and exclusions under a name and lists it again', async () => {
    const page = await browser().open({
      ...library,
      search: { value: found },
      search_exclude: { value: { kesin: [], tahmin: 0 } },
      list_saved_searches: { seq: [{ value: [] }, { value: [{ id: 7, name: 'Sahil', query: 'deniz\nkum\n-gece' }] }] },
      save_search: { value: 7 },
    });
    await ready(page);
    for (const text of ['deniz', 'kum', '-gece']) {
      await typeInBox(page, text);
      await page.keyboard.press('Enter');
    }
    await page.getByRole('button', { name: 'Save search' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Save this search' });
    await dialog.getByLabel('Name').fill('Sahil');
    await themeShots(page, 'search-save');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'save_search'), [{ name: 'Sahil', query: 'deniz\nkum\n-gece' }]);
    await page.getByRole('button', { name: 'Sahil', exact: true }).waitFor();
    await page.close();
  });

  it('opens a saved one in place of the current search and deletes one', async () => {
    const page = await browser().open({
      ...library,
      search: { value: found },
      search_exclude: { value: { kesin: [], tahmin: 0 } },
      list_saved_searches: {
        seq: [
          {
            value: [
              { id: 3, name: 'Eski', query: 'x' },
              { id: 4, name: 'Karışık', query: 'a\n - b\n–c\n-' },
            ],
          },
          { value: [{ id: 4, name: 'Karışık', query: 'a\n - b\n–c\n-' }] },
        ],
      },
      delete_saved_search: { value: null },
    });
    await ready(page);
    await typeInBox(page, 'deniz');
    await page.keyboard.press('Enter');
    await typeInBox(page, 'yarım');
    await page.getByRole('button', { name: 'Karışık', exact: true }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'search_exclude').length >= 2);
    // The exclusions are judged at once; the search itself follows the typing pause.
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'search' && c.args.terimler.join('|') === 'a'));
    assert.equal(await page.locator('#arama-kutusu').inputValue(), '');
    const last = (await calls(page, 'search')).at(-1);
    assert.deepEqual([last.terimler, last.suzgecler], [['a'], []]);
    assert.deepEqual((await calls(page, 'search_exclude')).map((c) => c.terim).sort(), ['b', 'c']);
    assert.deepEqual(await page.$$eval('.arama-cipi', (all) => all.map((c) => c.firstChild.textContent)), ['a', '−b', '−c']);
    await themeShots(page, 'search-saved-list');
    await page.getByRole('button', { name: 'Delete Eski' }).click();
    await page.getByRole('button', { name: 'Eski', exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual(await calls(page, 'delete_saved_search'), [{ id: 3 }]);
    await page.close();
  });

  it('shows why saving failed and keeps the dialog open', async () => {
    const page = await browser().open({
      ...library,
      search: { value: found },
      list_saved_searches: { error: 'corvak:error:{"key":"error.backend.not_built","params":{"komut":"list_saved_searches"}}' },
      save_search: {
        seq: [
          { error: 'corvak:error:{"key":"error.backend.search_name_required"}' },
          { error: 'corvak:error:{"key":"error.backend.not_built","params":{"komut":"save_search"}}' },
        ],
      },
    });
    await ready(page);
    await until(page, 'list_saved_searches');
    assert.equal(await page.locator('.kayitli-aramalar').count(), 0);
    assert.equal(await page.locator('.hata-metni').count(), 0);
    await typeInBox(page, 'deniz');
    await page.getByRole('button', { name: 'Save search' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Save this search' });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText('Give the search a name first.').waitFor();
    await dialog.getByLabel('Name').fill('Sahil');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText('This feature is not available in this version yet.').waitFor();
    assert.deepEqual(await calls(page, 'save_search'), [
      { name: '', query: 'deniz' },
      { name: 'Sahil', query: 'deniz' },
    ]);
    await page.close();
  });
});

describe('searching inside a clip', () => {
  const mark = (ms, kanal, extra = {}) => ({
    ms,
    skor: 1,
    kanit: kanal === 'goruntu' ? undefined : 'TABELA',
    yaklasik: false,
    kanal,
    ...extra,
  });
  const inClip = (isaretler, aranamayan = []) => ({ istek: null, clip_id: 1, isaretler, aranamayan });

  it('S scopes the box to the cursor clip; marks arrive while it runs and the answer replaces them', async () => {
    const page = await browser().open({
      ...library,
      klipte_ara: {
        hold: true,
        value: inClip(
          [mark(1000, 'yazi'), mark(5000, 'konusma')],
          [{ kanal: 'goruntu', sebep: 'corvak:error:{"key":"klipte.needs_visual"}' }],
        ),
      },
    });
    await ready(page);
    await page.keyboard.press('s');
    await page.locator('.arama-klip').getByText('In A001_C001.mov').waitFor();
    await typeInBox(page, 'tabela');
    await until(page, 'klipte_ara');
    await page.waitForTimeout(200);
    const sent = await calls(page, 'klipte_ara');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0], { id: 1, sorgu: 'tabela', istek: sent[0].istek });
    assert.equal(await calls(page, 'search').then((s) => s.length), 0);
    const istek = sent[0].istek;
    const ev = (extra) => ({
      clip_id: 1,
      istek,
      ms: 0,
      skor: 0.2,
      kanit: null,
      yaklasik: true,
      kanal: 'goruntu',
      onceki_ms: null,
      ...extra,
    });
    await emit(page, 'klipte-ara-isaret', ev({ ms: 9000, istek: istek + 10 }));
    await emit(page, 'klipte-ara-isaret', ev({ ms: 9000, clip_id: 2 }));
    await emit(page, 'klipte-ara-isaret', ev({ ms: 3000 }));
    await emit(page, 'klipte-ara-isaret', ev({ ms: 3500, skor: 0.3, onceki_ms: 3000 }));
    await emit(page, 'klipte-ara-isaret', ev({ ms: 1000, skor: 1, kanit: 'TABELA', yaklasik: false, kanal: 'yazi' }));
    await page.waitForFunction(() => document.querySelectorAll('.klipte-isaret').length === 2);
    assert.deepEqual(await page.$$eval('.klipte-an', (all) => all.map((n) => n.textContent)), ['0:01', '0:03']);
    await release(page, 'klipte_ara');
    await page.getByText('2 moments found').waitFor();
    assert.deepEqual(await page.$$eval('.klipte-an', (all) => all.map((n) => n.textContent)), ['0:01', '0:05']);
    await page.getByText("Pictures can't be searched: the visual model isn't installed.").waitFor();
    await page.getByRole('button', { name: 'Next moment' }).click();
    await page.getByRole('button', { name: 'Next moment' }).click();
    assert.equal(await page.locator('.klipte-isaret[aria-current="true"] .klipte-an').innerText(), '0:05');
    assert.equal(await page.getByRole('button', { name: 'Next moment' }).isDisabled(), true);
    await themeShots(page, 'search-in-clip');
    // back to the library: the scope closes and the typed text goes
    await page.getByRole('button', { name: 'Search the library again' }).click();
    assert.equal(await page.locator('.klipte-panel').count(), 0);
    assert.equal(await page.locator('#arama-kutusu').inputValue(), '');
    await page.close();
  });

  it('cancels the running search when the query changes, and keeps quiet about a cancelled one', async () => {
    const page = await browser().open({
      ...library,
      klipte_ara: {
        seq: [
          { hold: true, error: '__iptal__' },
          { value: inClip([mark(2000, 'goruntu', { yaklasik: true }), mark(4000, 'goruntu', { yaklasik: true })]) },
        ],
      },
      cancel_klipte_ara: { value: true },
    });
    await ready(page);
    await page.keyboard.press('s');
    await typeInBox(page, 'deniz');
    await until(page, 'klipte_ara');
    await typeInBox(page, ' feneri');
    await until(page, 'klipte_ara', 2);
    const [first, second] = await calls(page, 'klipte_ara');
    assert.deepEqual(await calls(page, 'cancel_klipte_ara'), [{ id: 1, istek: first.istek }]);
    assert.equal(second.sorgu, 'deniz feneri');
    assert.notEqual(second.istek, first.istek);
    await page.getByText('No match: the closest moments').waitFor();
    await release(page, 'klipte_ara');
    await page.waitForTimeout(150);
    assert.equal(await page.locator('.klipte-panel [role="alert"]').count(), 0);
    await page.close();
  });

  it('shows why a search inside the clip failed', async () => {
    const page = await browser().open({
      ...library,
      klipte_ara: { error: 'corvak:error:{"key":"error.backend.not_built","params":{"komut":"klipte_ara"}}' },
    });
    await ready(page);
    await page.keyboard.press('s');
    await typeInBox(page, 'deniz');
    await page.locator('.klipte-panel [role="alert"]').getByText('This feature is not available in this version yet.').waitFor();
    await page.close();
  });
});
