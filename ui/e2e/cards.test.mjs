import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, ready, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();

const picture = (w, h, colour) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${colour}"/></svg>`)}`;

const timed = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c), command);
const noViolations = async (page) => assert.deepEqual(await page.evaluate(() => window.__csp), []);

function cardRows() {
  const base = { size: 1, state: null, offline: false, kayip: false, erisilemiyor: false };
  return [
    {
      ...base,
      id: 1,
      name: 'A001.mov',
      path: '/m/A001.mov',
      duration_ms: 16000,
      thumb_path: '/d/thumbs/A1.jpg',
      atlas_path: '/d/thumbs/atlas/A1.jpg',
      atlas_hucre_w: 160,
      atlas_hucre_h: 90,
      atlas_sutun: 4,
      atlas_hucre_sayisi: 16,
      atlas_hucre_ms: Array.from({ length: 16 }, (_, i) => i * 1000).join(','),
    },
    {
      ...base,
      id: 2,
      name: 'B001.mov',
      path: '/m/B001.mov',
      duration_ms: 10000,
      thumb_path: '/d/thumbs/B1.heic',
      filmstrip_path: '/d/filmstrips/B1_strip4.jpg',
      offline: true,
    },
    { ...base, id: 3, name: 'C001.mov', path: '/m/C001.mov', duration_ms: null, thumb_path: null },
  ];
}

const cardAnswers = (extra = {}) => ({
  ...clips(3),
  list_videos: { value: cardRows() },
  hover_kare: { delay: 150, bytes: [0xff, 0xd8, 0xff, 0xd9] },
  ...extra,
});

const cardFiles = {
  '/d/thumbs/A1.kart.jpg': picture(32, 18, '#3a6'),
  '/d/thumbs/B1.heic': picture(32, 18, '#a63'),
  '/d/thumbs/atlas/A1.jpg': picture(640, 360, '#36a'),
  '/d/filmstrips/B1_strip4.jpg': picture(720, 54, '#a36'),
};

async function pictureBox(page, id) {
  const box = await page.locator(`.kart[data-id="${id}"] .kart-resim`).boundingBox();
  assert.ok(box, `card ${id} has a picture`);
  return box;
}

describe('clip cards', () => {
  it('show the card cover, fall back to the full cover, and scrub through the frame sheet', async () => {
    const page = await browser().open(cardAnswers(), { files: cardFiles });
    await ready(page);
    await page.waitForSelector('.kart[data-id="1"] img.kart-kapak');
    const covers = await page.$$eval('.kart img.kart-kapak', (all) => all.map((img) => img.getAttribute('src')));
    assert.deepEqual(covers, [cardFiles['/d/thumbs/A1.kart.jpg'], cardFiles['/d/thumbs/B1.heic']]);
    // B1's card cover cannot be loaded, so it shows its full cover; C has no cover at all
    assert.equal(await page.locator('.kart[data-id="3"] img').count(), 0);

    const box = await pictureBox(page, 1);
    await page.mouse.move(box.x + box.width * 0.55, box.y + box.height / 2);
    await page.waitForSelector('.kart[data-id="1"] .kart-tarama img');
    const place = await page.$eval('.kart[data-id="1"] .kart-tarama img', (img) =>
      ['--tarama-x', '--tarama-y', '--tarama-sutun'].map((p) => img.style.getPropertyValue(p)),
    );
    // 0.55 of 16 cells is cell 8: column 0 of row 2
    assert.deepEqual(place, ['0', '2', '4']);
    assert.equal(await page.textContent('.kart[data-id="1"] .kart-zaman'), '0:08');
    await shot(page, 'cards-scrub');
    await page.mouse.move(box.x + box.width * 0.99, box.y + box.height / 2);
    await page.waitForFunction(() => document.querySelector('.kart[data-id="1"] .kart-zaman')?.textContent === '0:15');

    // the offline clip without a sheet scrubs its filmstrip, but never asks for a hover frame
    const strip = await pictureBox(page, 2);
    await page.mouse.move(strip.x + strip.width * 0.5, strip.y + strip.height / 2);
    await page.waitForSelector('.kart[data-id="2"] img.kart-tarama-serit');
    assert.equal(await page.textContent('.kart[data-id="2"] .kart-zaman'), '0:05');
    await noViolations(page);
    await page.close();
  });

  it('ask for hover frames 120 ms after entering, one at a time, and release on leaving', async () => {
    const page = await browser().open(cardAnswers(), { files: cardFiles });
    await ready(page);
    await page.waitForSelector('.kart[data-id="1"] img.kart-kapak');
    await page.evaluate(() => {
      // captured on the window, so the time is taken before the page hears of the entry
      window.addEventListener(
        'pointerover',
        (e) => {
          const card = e.target.closest?.('.kart-resim');
          if (card && window.__entered === undefined) window.__entered = performance.now();
        },
        { capture: true },
      );
    });
    const box = await pictureBox(page, 1);
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    for (let i = 1; i <= 12; i++) {
      await page.mouse.move(box.x + (box.width * i) / 13, box.y + box.height / 2);
      await page.waitForTimeout(40);
    }
    await page.waitForSelector('.kart[data-id="1"] img.kart-kare');
    assert.match(await page.getAttribute('.kart[data-id="1"] img.kart-kare', 'src'), /^blob:/);
    await shot(page, 'cards-hover');
    const entered = await page.evaluate(() => window.__entered);
    // away from every card
    await page.mouse.move(5, 790);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'hover_kare_birak'));
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'hover_kare').every((c) => c.end !== null));
    const asked = await timed(page, 'hover_kare');
    assert.ok(asked.length >= 2, `several requests while moving (${asked.length})`);
    assert.ok(asked[0].at - entered >= 120, `first request ${asked[0].at - entered} ms after entering`);
    for (const call of asked) {
      assert.deepEqual(Object.keys(call.args).sort(), ['oran', 'sureSn', 'yol']);
      assert.equal(call.args.yol, '/m/A001.mov');
      assert.equal(call.args.sureSn, 16);
      assert.ok(call.args.oran >= 0 && call.args.oran <= 1);
    }
    for (let i = 1; i < asked.length; i++) assert.ok(asked[i].at >= asked[i - 1].end, `request ${i} waited for the one before`);
    const released = (await timed(page, 'hover_kare_birak')).at(-1);
    assert.ok(released.at >= asked.at(-1).at);
    assert.equal(await page.locator('img.kart-kare').count(), 0);

    // neither the offline clip nor the one without a duration is asked for
    for (const id of [2, 3]) {
      const b = await pictureBox(page, id);
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      await page.mouse.move(b.x + b.width / 3, b.y + b.height / 2);
      await page.waitForTimeout(400);
      await page.mouse.move(5, 790);
    }
    assert.equal((await timed(page, 'hover_kare')).length, asked.length);
    await noViolations(page);
    await page.close();
  });

  it('tell the filmstrip worker the cards shown once, and a backend without hover frames stays quiet', async () => {
    const notBuilt = (komut) => ({ error: `corvak:error:${JSON.stringify({ key: 'error.backend.not_built', params: { komut } })}` });
    const page = await browser().open(
      cardAnswers({ hover_kare: notBuilt('hover_kare'), prioritize_filmstrips: notBuilt('prioritize_filmstrips') }),
      { files: cardFiles },
    );
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'prioritize_filmstrips'));
    // every card is on screen; of none of them a later row follows
    assert.deepEqual(await calls(page, 'prioritize_filmstrips'), [{ ids: [1, 2, 3] }]);
    const box = await pictureBox(page, 1);
    for (let round = 0; round < 2; round++) {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.move(box.x + box.width / 3, box.y + box.height / 2);
      await page.waitForTimeout(400);
      await page.mouse.move(5, 790);
    }
    assert.equal((await calls(page, 'hover_kare')).length, 1);
    // the cover and scrubbing stay
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('.kart[data-id="1"] .kart-tarama img');
    assert.equal(await page.locator('.hata-metni').count(), 0);
    await noViolations(page);
    await page.close();
  });
});

describe('the frame sheet format test', () => {
  const test = { atlas_bicim_sinamasi: { value: '/d/thumbs/atlas/sinama.heic' } };

  it('reports a picture that loads as supported', async () => {
    const page = await browser().open({ ...clips(2), ...test }, { files: { '/d/thumbs/atlas/sinama.heic': picture(8, 8, '#fff') } });
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'atlas_bicim_sonucu'));
    assert.deepEqual(await calls(page, 'atlas_bicim_sonucu'), [{ destekli: true }]);
    await noViolations(page);
    await page.close();
  });

  it('reports a picture that has not loaded after 3000 ms as unsupported', async () => {
    const page = await browser().open(
      { ...clips(2), ...test },
      { files: { '/d/thumbs/atlas/sinama.heic': '/slow/sinama.heic' }, before: (p) => p.route('**/slow/**', () => {}) },
    );
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'atlas_bicim_sonucu'), null, { timeout: 60000 });
    const [asked] = await timed(page, 'atlas_bicim_sinamasi');
    const [told] = await timed(page, 'atlas_bicim_sonucu');
    assert.deepEqual(told.args, { destekli: false });
    assert.ok(told.at - asked.end >= 2999, `told after ${told.at - asked.end} ms`);
    await page.close();
  });

  it('asks nothing more when there is no test picture', async () => {
    const page = await browser().open({ ...clips(2), atlas_bicim_sinamasi: { value: null } });
    await ready(page);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'atlas_bicim_sinamasi'));
    await page.waitForTimeout(300);
    assert.equal((await calls(page, 'atlas_bicim_sonucu')).length, 0);
    await page.close();
  });
});

describe('culling and organising', () => {
  it('F, R, 0, O and Backspace decide for the cursor clip, and the same key clears', async () => {
    const page = await browser().open({ ...clips(4), set_state: { value: null } });
    await ready(page);
    const press = async (key, cursorTo) => {
      await page.locator(`.kart[data-id="${cursorTo}"]`).click();
      await page.keyboard.press(key);
    };
    await press('r', 1);
    await press('f', 3); // clip 3 is already "maybe"
    await press('0', 2);
    await press('o', 2);
    await press('Backspace', 4);
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'set_state').length === 5);
    assert.deepEqual(await calls(page, 'set_state'), [
      { ids: [1], value: 'reject' },
      { ids: [3], value: null },
      { ids: [2], value: null },
      { ids: [2], value: null },
      { ids: [4], value: null },
    ]);
    await page.close();
  });

  it('T, N and Enter open an entry for the clip and call the matching command', async () => {
    const page = await browser().open(clips(3));
    await ready(page);
    await page.locator('.kart[data-id="2"]').click();
    await page.keyboard.press('t');
    await page.getByRole('dialog').locator('input').fill('drone');
    await page.getByRole('button', { name: 'Add tag' }).click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    await page.locator('.kart[data-id="2"]').focus();
    await page.keyboard.press('t');
    await page.getByRole('dialog').locator('input').fill('drone');
    await page.getByRole('button', { name: 'Remove tag' }).click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    await page.locator('.kart[data-id="2"]').focus();
    await page.keyboard.press('n');
    await page.getByRole('dialog').locator('textarea').fill('wind noise <b>');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    await page.locator('.kart[data-id="2"]').focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').locator('input').fill('Opening shot');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    assert.deepEqual(await calls(page, 'add_tag'), [{ ids: [2], name: 'drone' }]);
    assert.deepEqual(await calls(page, 'remove_tag'), [{ ids: [2], name: 'drone' }]);
    assert.deepEqual(await calls(page, 'set_note'), [{ ids: [2], note: 'wind noise <b>' }]);
    assert.deepEqual(await calls(page, 'set_title'), [{ ids: [2], title: 'Opening shot' }]);
    await page.close();
  });

  it('a free key asks for a name, then creates, files and reads the collections; a held key only files', async () => {
    const page = await browser().open({
      ...clips(3),
      list_collections: { value: [{ id: 1, name: '', label: 'Röportaj', count: 0, yuva: 1 }] },
      create_collection: { value: 9 },
    });
    await ready(page);
    await page.waitForSelector('.raf');
    await page.locator('.kart[data-id="2"]').click();
    await page.keyboard.press('1');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'set_in_collection'));
    assert.deepEqual(await calls(page, 'set_in_collection'), [{ collection: 1, ids: [2], member: true }]);
    assert.equal((await calls(page, 'create_collection')).length, 0);

    await page.evaluate(() => (window.__calls.length = 0));
    await page.locator('.kart[data-id="3"]').click();
    await page.keyboard.press('2');
    await page.getByRole('dialog').locator('input').fill('Drone');
    await shot(page, 'cards-new-folder');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => {
      const made = window.__calls.find((c) => c.command === 'create_collection');
      return made && window.__calls.some((c) => c.command === 'list_collections' && c.at > made.at);
    });
    // the shelf's own reading follows the filing, which follows the creation
    const [made] = await timed(page, 'create_collection');
    const [filed] = await timed(page, 'set_in_collection');
    const read = (await timed(page, 'list_collections')).filter((c) => c.at >= made.at);
    assert.ok(filed.at >= made.end, 'filed after the collection was made');
    assert.ok(
      read.some((c) => c.at >= filed.end),
      'read after filing',
    );
    assert.deepEqual(await calls(page, 'create_collection'), [{ name: 'Drone', yuva: 2 }]);
    assert.deepEqual(await calls(page, 'set_in_collection'), [{ collection: 9, ids: [3], member: true }]);
    await noViolations(page);
    await page.close();
  });
});

describe('undo', () => {
  const step = (grup) => ({ grup, tur: 'state', adet: 1, deger: 'reject' });

  it('labels the button from the peek and pages the held history by 11', async () => {
    const page = await browser().open({
      ...clips(3),
      undo_peek: { value: { tur: 'state', adet: 3, deger: 'reject' } },
      undo_history: { seq: [{ value: Array.from({ length: 11 }, (_, i) => step(40 - i)) }, { value: [step(29), step(28)] }] },
      undo_to: { value: { adim: 3, ids: [1, 2], atlanan: 1, basarisiz: 1, copte: 0 } },
    });
    await ready(page);
    await page.waitForSelector('button.geri-al:has-text("Rejected ×3")');
    await page.keyboard.down('Control');
    await page.keyboard.down('z');
    await page.waitForTimeout(700);
    await page.keyboard.up('z');
    await page.keyboard.up('Control');
    await page.waitForSelector('.geri-al-listesi');
    assert.equal(await page.locator('.geri-al-listesi li').count(), 11);
    await page.getByRole('button', { name: 'Show more' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.geri-al-listesi li').length === 13);
    assert.deepEqual(await calls(page, 'undo_history'), [
      { limit: 11, offset: 0 },
      { limit: 11, offset: 11 },
    ]);
    assert.equal(await page.getByRole('button', { name: 'Show more' }).count(), 0);
    await shot(page, 'undo-history');
    const lists = (await calls(page, 'list_videos')).length;
    await page.locator('.geri-al-listesi li').nth(2).getByRole('button').click();
    await page.waitForSelector('.geri-al-mesaj');
    assert.deepEqual(await calls(page, 'undo_to'), [{ grup: 38 }]);
    const said = await page.textContent('.geri-al-mesaj');
    assert.match(said, /couldn't be undone/);
    assert.match(said, /1 change was left as it is/);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'list_videos').length > n, lists);
    await noViolations(page);
    await page.close();
  });

  it('a failed undo says so and still reloads the views', async () => {
    const page = await browser().open({
      ...clips(3),
      undo_last: { error: 'corvak:error:{"key":"error.backend.undo_failed_skipped","params":{}}' },
    });
    await ready(page);
    const lists = (await calls(page, 'list_videos')).length;
    await page.locator('button.geri-al').click();
    await page.waitForSelector('.geri-al-mesaj');
    assert.match(await page.textContent('.geri-al-mesaj'), /couldn't be undone and was skipped/);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.command === 'list_videos').length > n, lists);
    await page.close();
  });
});
