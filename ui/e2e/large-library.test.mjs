import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, ready, release, shot, useBrowser } from './harness.mjs';

const browser = useBrowser();

const library = (n) => ({
  ...clips(n),
  list_videos: { value: Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `C${i + 1}.MOV`, state: null })) },
});

const drawnIds = (page) => page.$$eval('.izgara .kart', (cards) => cards.map((c) => Number(c.dataset.id)));

describe('a large library', () => {
  it('draws only the cards in view, and the scrolled-to ones as the grid scrolls', async () => {
    const page = await browser().open(library(20000));
    await ready(page);
    const first = await drawnIds(page);
    assert.equal(first[0], 1);
    assert.ok(first.length < 200, `${first.length} cards drawn at the top`);
    const geometry = await page.$eval('.izgara', (g) => ({ scroll: g.scrollHeight, view: g.clientHeight }));
    // the undrawn rows keep their place, so the scroll bar spans the whole library
    assert.ok(geometry.scroll > (20000 / 8) * 100, `scroll height ${geometry.scroll}`);
    await shot(page, 'large-library-top');

    await page.$eval('.izgara', (g) => (g.scrollTop = g.scrollHeight / 2));
    await page.waitForFunction(() => !document.querySelector('.izgara .kart[data-id="1"]'));
    const middle = await drawnIds(page);
    assert.ok(middle.length < 200, `${middle.length} cards drawn in the middle`);
    assert.ok(middle[0] < 10000 && middle.at(-1) > 10000, `cards ${middle[0]}–${middle.at(-1)} drawn in the middle`);
    // the drawn cards fill the view from edge to edge
    const cover = await page.$eval('.izgara', (g) => {
      const box = g.getBoundingClientRect();
      const cards = g.querySelectorAll('.kart');
      return {
        top: cards[0].getBoundingClientRect().top <= box.top,
        bottom: cards[cards.length - 1].getBoundingClientRect().bottom >= box.bottom,
      };
    });
    assert.deepEqual(cover, { top: true, bottom: true });
    await shot(page, 'large-library-middle');

    await page.$eval('.izgara', (g) => (g.scrollTop = g.scrollHeight));
    await page.waitForFunction(() => document.querySelector('.izgara .kart[data-id="20000"]'));
    await page.close();
  });

  it('measures a card on one drawn row before drawing the rows in view, and makes no other cards', async () => {
    const countAddedCards = (page) =>
      page.addInitScript(() => {
        window.__cardsAdded = 0;
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('kart')) window.__cardsAdded++;
        }).observe(document, { childList: true, subtree: true });
      });
    const page = await browser().open(library(20000), { before: countAddedCards });
    await ready(page);
    const drawn = (await drawnIds(page)).length;
    assert.ok(drawn > 8, `${drawn} cards drawn`);
    // the measuring row stays drawn at the top: every card made is one in view
    assert.equal(await page.evaluate(() => window.__cardsAdded), drawn);
    await page.close();
  });

  it('moves the focus with the cursor beyond the drawn cards', async () => {
    const page = await browser().open(library(5000));
    await ready(page);
    await page.click('.kart[data-id="1"]');
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.activeElement?.dataset?.id === '5000');
    assert.ok((await drawnIds(page)).length < 200);
    await page.keyboard.press('Home');
    await page.waitForFunction(() => document.activeElement?.dataset?.id === '1');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.activeElement?.dataset?.id === '2');
    await page.close();
  });

  it('draws the first screen before the whole listing has arrived, and takes the rest afterwards', async () => {
    const listed = library(20000);
    const page = await browser().open({ ...listed, list_videos: { ...listed.list_videos, hold: true } });
    await ready(page);
    const [asked] = await calls(page, 'list_videos');
    assert.ok(asked.ilkEkranSayisi > 8 && asked.ilkEkranSayisi <= 1000, `first screen of ${asked.ilkEkranSayisi}`);
    const first = await drawnIds(page);
    assert.equal(first[0], 1);
    assert.ok(first.length > 8 && first.at(-1) <= asked.ilkEkranSayisi, `cards ${first[0]}–${first.at(-1)} drawn`);
    // the rows in view fill the grid from edge to edge already
    const fills = await page.$eval(
      '.izgara',
      (g) => [...g.querySelectorAll('.kart')].at(-1).getBoundingClientRect().bottom >= g.getBoundingClientRect().bottom,
    );
    assert.ok(fills, 'the first screen leaves the grid short');
    assert.equal(
      await page.evaluate(() => window.__calls.find((c) => c.command === 'list_videos').end),
      null,
      'the listing was answered already',
    );
    // no count until the listing is whole: the first screen's is not the library's
    assert.doesNotMatch(await page.locator('.imza-bari').innerText(), /clips/);
    // the page answers input while the rest is on its way
    await page.keyboard.press('ArrowRight');
    await shot(page, 'large-library-first-screen');

    await release(page, 'list_videos');
    await page
      .locator('.imza-bari')
      .getByText(/^20,?000 clips$/)
      .waitFor();
    await page.$eval('.izgara', (g) => (g.scrollTop = g.scrollHeight));
    await page.waitForFunction(() => document.querySelector('.izgara .kart[data-id="20000"]'));
    await page.close();
  });

  it('draws a small library whole', async () => {
    const page = await browser().open(library(40));
    await ready(page);
    assert.equal((await drawnIds(page)).length, 40);
    await page.close();
  });
});
