import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, lastList, ready, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();

describe('display settings', () => {
  it('applies a stored text size and ignores a card size that is not one of the three', async () => {
    const page = await browser().open({
      ...clips(3),
      get_setting: { arg: 'key', byArg: { 'ui.cardSize': { value: 'huge' }, 'ui.textSize': { value: 'lg' } }, otherwise: { value: null } },
    });
    await ready(page);
    assert.equal(await page.locator('.app.text-lg').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Medium' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: 'Large' }).click();
    assert.deepEqual((await calls(page, 'set_setting')).at(-1), { key: 'ui.cardSize', value: 'large' });
    await page.close();
  });
});

describe('the start card', () => {
  it('gives way to listed clips even while the kept statistics still count none', async () => {
    // As just after an import: the rows are read anew, the counts come from before it.
    const page = await browser().open({
      ...clips(3),
      library_stats: { value: { count: 0, sirada: 0, kararsiz: 0, reddedilen: 0, klasorlenen: 0, teslim: 0 } },
    });
    await ready(page);
    await page.getByText('A001_C001.mov').first().waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Welcome to Corvak' }).count(), 0);
    await page.close();
  });
});

describe('the sidebar', () => {
  it('names each collection by the label of its list_collections chip', async () => {
    const page = await browser().open({
      ...clips(3),
      list_collections: {
        value: [
          { id: 4, name: '', label: 'Sahil', count: 3, yuva: 2 },
          { id: 7, name: '', label: 'Gece çekimi', count: 0 },
        ],
      },
    });
    await ready(page);
    const folders = page.locator('.klasor-listesi button.kova');
    await folders.first().waitFor();
    assert.deepEqual(await folders.allTextContents(), ['Sahil', 'Gece çekimi']);
    await folders.nth(1).click();
    assert.equal((await lastList(page)).collection, 7);
    await shot(page, 'sidebar-collections');
    await page.close();
  });
});

describe('switching to the lenvor view', () => {
  it('from all clips goes to the queue and shows one clip large', async () => {
    const page = await browser().open(clips(5));
    await ready(page);
    await page.keyboard.press('m');
    await page.waitForSelector('.lenvor');
    const args = await lastList(page);
    assert.equal(args.scope, 'inbox');
    assert.equal(args.filter, 'sirada');
    assert.equal(await page.getByRole('button', { name: 'Lens' }).getAttribute('aria-pressed'), 'true');
    await shot(page, 'lenvor');
    // and back: leaving the culling flow returns to all clips
    await page.keyboard.press('m');
    await page.waitForSelector('.izgara');
    assert.equal((await lastList(page)).scope, 'all');
    await page.close();
  });

  it('with an empty queue stays in the overview and opens the closing summary', async () => {
    const rows = clips(4);
    const page = await browser().open({
      ...rows,
      list_videos: { arg: 'filter', byArg: { sirada: { value: [] } }, otherwise: rows.list_videos },
    });
    await ready(page);
    await page.keyboard.press('m');
    await page.getByRole('dialog', { name: 'Export' }).waitFor();
    assert.equal(await page.locator('.lenvor').count(), 0);
    await page.close();
  });
});

describe('catalogue swap', () => {
  it('closes open panels and starts again from all clips', async () => {
    const page = await browser().open(clips(4));
    await ready(page);
    await page.getByRole('button', { name: 'Maybe' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.filter === 'maybe');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await page.evaluate(() => window.__fakeEmit('katalog-degisti', { nesil: 2, klipleri_koru: false }));
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'missing_count'));
    const args = await lastList(page);
    assert.equal(args.filter, 'all');
    assert.equal(args.scope, 'all');
    for (const command of ['list_sources', 'analysis_status', 'capabilities', 'undo_peek']) {
      assert.ok((await calls(page, command)).length > 0, command);
    }
    await page.close();
  });
});

describe('theme', () => {
  it('a refused choice puts the previous one back and says why', async () => {
    const page = await browser().open({
      ...clips(2),
      get_tema: { value: 'sistem' },
      set_tema: { error: 'corvak:error:{"key":"error.backend.catalog_readonly"}' },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const system = page.getByRole('radio', { name: 'System' });
    await page.waitForFunction(() => document.querySelector('input[value="sistem"]')?.checked);
    await page.getByRole('radio', { name: 'Light' }).click();
    await page.getByText("The library can't be written to right now.").waitFor();
    assert.equal(await system.isChecked(), true);
    assert.deepEqual(await calls(page, 'set_tema'), [{ tema: 'acik' }]);
    await page.close();
  });

  it('a choice made while the stored theme is still being read stays ticked', async () => {
    const page = await browser().open({ ...clips(2), get_tema: { value: 'koyu', hold: true } });
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'get_tema'));
    const light = page.getByRole('radio', { name: 'Light' });
    await light.click();
    await page.evaluate(() => window.__fakeRelease('get_tema'));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    assert.equal(await light.isChecked(), true);
    assert.deepEqual(await calls(page, 'set_tema'), [{ tema: 'acik' }]);
    await page.close();
  });
});

describe('tooltips', () => {
  it("a cut-off name shows its own tooltip; one that fits shows its parent's", async () => {
    const page = await browser().open(clips(1));
    await ready(page);
    await page.evaluate(() => {
      const make = (id, text) => {
        const parent = document.createElement('div');
        parent.setAttribute('data-ipucu', `parent of ${id}`);
        parent.id = id;
        const name = document.createElement('span');
        name.setAttribute('data-ipucu', `full ${id}`);
        name.setAttribute('data-ipucu-kesik', '');
        name.textContent = text;
        for (const el of [parent, name]) el.style.display = 'block';
        Object.assign(name.style, { width: '120px', overflow: 'hidden', whiteSpace: 'nowrap' });
        parent.append(name);
        document.body.append(parent);
        Object.assign(parent.style, { position: 'fixed', left: '400px', top: `${id === 'long' ? 600 : 680}px`, padding: '4px' });
      };
      make('long', 'A_very_long_clip_name_that_cannot_fit_here.mov');
      make('short', 'A1.mov');
    });
    await page.hover('#long span');
    await page.waitForSelector('.ipucu >> text=full long');
    await shot(page, 'tooltip');
    await page.mouse.move(10, 790);
    await page.waitForSelector('.ipucu', { state: 'detached' });
    await page.hover('#short span');
    await page.waitForSelector('.ipucu >> text=parent of short');
    await page.keyboard.press('Shift');
    await page.waitForSelector('.ipucu', { state: 'detached' });
    await page.close();
  });
});

describe('progress', () => {
  it("shows the running phase in the status bar, but not the export's", async () => {
    const page = await browser().open(clips(2));
    await ready(page);
    await page.evaluate(() => window.__fakeEmit('progress', { phase: 'scanning:3/12', done: 3, total: 12 }));
    await page.getByText('Scanning clips · 3/12').waitFor();
    await page.evaluate(() => window.__fakeEmit('progress', { phase: 'export', done: 1, total: 2 }));
    await page.waitForTimeout(100);
    assert.equal(await page.getByText('Scanning clips · 3/12').count(), 1);
    await page.close();
  });
});

describe('selection and views from the keyboard', () => {
  it('Ctrl+A selects every clip, Escape empties the selection, Ctrl+2 and Ctrl+1 switch the view', async () => {
    const page = await browser().open(clips(4));
    await ready(page);
    await page.keyboard.press('Control+a');
    assert.equal(await page.locator('.kart[aria-pressed="true"]').count(), 4);
    await page.keyboard.press('r');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'set_state'));
    assert.deepEqual(await calls(page, 'set_state'), [{ ids: [1, 2, 3, 4], value: 'reject' }]);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.kart[aria-pressed="true"]').count(), 0);
    await page.keyboard.press('Control+2');
    await page.locator('table.liste').waitFor();
    await shot(page, 'index-view');
    await page.keyboard.press('Control+1');
    await page.locator('.izgara').waitFor();
    await page.close();
  });
});
