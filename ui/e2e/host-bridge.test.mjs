import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, ready, shot, useBrowser } from './harness.mjs';

// The page on the window's own bridge script, with the listing fetched from
// the page's origin as the window serves its ready-written answers.
const browser = useBrowser();

const library = (n) => ({
  ...clips(n),
  list_videos: { value: Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `C${i + 1}.MOV`, state: i === 0 ? 'maybe' : null })) },
});

describe('the listing fetched through the window bridge', () => {
  it('shows the fetched rows with the side bar and counts answered inline', async () => {
    const page = await browser().open(library(5000), { fetched: ['list_videos'] });
    await ready(page);
    await page.waitForSelector('.izgara .kart[data-id="1"]');
    assert.match(await page.textContent('.imza-bari'), /5,000/);
    // the collections came in the script reply, beside the fetched listing
    await page.waitForSelector('text=Röportaj');
    assert.equal((await calls(page, 'list_videos')).length, page.__fetchedAnswers.length);
    assert.deepEqual(page.__fetchedAnswers.map((a) => a.command), ['list_videos']);
    // every fetched address is its own
    const again = await page.evaluate(() => window.__CORVAK_IPC__.invoke('list_videos', {}).then((rows) => rows.length));
    assert.equal(again, 5000);
    assert.equal(page.__fetchedAnswers.length, 2);
    assert.notEqual(page.__fetchedAnswers[0].n, page.__fetchedAnswers[1].n);
    await shot(page, 'host-bridge-library');
    await page.close();
  });

  it('fails the listing when its answer cannot be fetched, as a refused command does', async () => {
    const page = await browser().open({ ...library(3), list_videos: { value: [], unfetchable: true } }, { fetched: ['list_videos'] });
    await ready(page);
    await page.waitForSelector('.imza-bari .hata-metni');
    assert.equal(await page.$$eval('.izgara .kart', (cards) => cards.length), 0);
    const failure = await page.evaluate(() => window.__CORVAK_IPC__.invoke('list_videos', {}).then(() => 'answered', (e) => String(e)));
    assert.match(failure, /404/);
    await page.close();
  });

  it('keeps the other answers in the script reply: values and refusals', async () => {
    const page = await browser().open({ get_setting: { value: 'x' }, set_tema: { error: 'kilit' } }, { fetched: ['list_videos'] });
    await ready(page);
    const seen = await page.evaluate(async () => {
      const ipc = window.__CORVAK_IPC__;
      return [await ipc.invoke('get_setting', { key: 'a' }), await ipc.invoke('set_tema', {}).catch((e) => `refused: ${e}`)];
    });
    assert.deepEqual(seen, ['x', 'refused: kilit']);
    await page.close();
  });
});
