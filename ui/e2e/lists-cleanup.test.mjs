import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();
const action = (page, eylem) =>
  page.evaluate((e) => window.dispatchEvent(new CustomEvent('corvak:bildirim-eylemi', { detail: { eylem: e } })), eylem);

const picture = (w, h, colour) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${colour}"/></svg>`)}`;

const VLOG = ['opening', 'on the way', 'main topic', 'b-roll', 'closing'];
const vlogList = (placed) => [
  {
    id: 4,
    ad: 'Vlog',
    sira: 1,
    sablon: 'vlog',
    kutucuklar: VLOG.map((ad, i) => ({
      id: 40 + i,
      sira: i + 1,
      ad,
      file_id: placed && i === 0 ? 2 : null,
      klip: placed && i === 0 ? { ad: 'A002_C002.mov', duration_ms: 4000, thumb_path: '/thumbs/a2.jpg' } : null,
    })),
  },
];

describe('shot lists', () => {
  it('a Vlog list is made from its template and a card dropped on a slot fills it', async () => {
    const page = await browser().open({
      ...clips(3),
      cekim_listeleri: { seq: [{ value: [] }, { value: vlogList(false) }, { value: vlogList(true) }] },
      cekim_listesi_olustur: { value: 4 },
    }, { files: { '/thumbs/a2.kart.jpg': picture(64, 36, '#3a6') } });
    await ready(page);
    await page.getByRole('button', { name: 'Shot lists' }).click();
    const window = page.getByRole('complementary', { name: 'Shot lists' });
    await window.getByText('No shot lists yet. Start one from a template.').waitFor();
    await window.getByLabel('Template of the new list').selectOption('vlog');
    await window.getByRole('button', { name: 'Create' }).click();
    await until(page, 'cekim_listesi_olustur');
    assert.deepEqual((await calls(page, 'cekim_listesi_olustur'))[0], { ad: 'Vlog', kutucuklar: VLOG, sablon: 'vlog' });
    const first = window.locator('li.kutucuk').first();
    await first.getByText('Drag a clip here').waitFor();
    await page.locator('.kart[data-id="2"]').dragTo(first);
    await until(page, 'kutucuga_koy');
    assert.deepEqual((await calls(page, 'kutucuga_koy'))[0], { kutucuk: 40, id: 2 });
    await first.getByText('A002_C002.mov').waitFor();
    await page.waitForFunction(() => document.querySelector('li.kutucuk img.kart-kapak')?.naturalWidth > 0);
    await shot(page, 'shot-list-vlog');
    await noViolations(page);
    await page.close();
  });
});
