import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const LIST = [
  { ad: 'THIRD-PARTY-NOTICES.md', bayt: 120 },
  { ad: 'licenses/libsqlite3-0.txt', bayt: 40 },
  { ad: 'licenses/broken.txt', bayt: 99999999 },
];
const NOTICES_MD =
  '# Third-party notices\n\nCorvak is built with **these** packages.\n\n- libsqlite3-0 3.40\n- <img src=x onerror="window.__injected=1">\n';
const SQLITE_TXT = 'The author disclaims copyright to this source code.\n  * indented line';
const UNREADABLE = 'corvak:error:{"key":"error.backend.file_unreadable"}';

async function openNotices(page) {
  await ready(page);
  await page.keyboard.press('Control+Comma');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  await settings.getByRole('button', { name: 'Show notices' }).click();
  const dialog = page.getByRole('dialog', { name: 'Open-source notices' });
  await dialog.waitFor();
  return dialog;
}

describe('open-source notices window', () => {
  it('lists the notices, shows Markdown formatted and plain text as it is, and a failed read in place', async () => {
    const page = await browser().open({
      acik_kaynak_lisanslari: { value: LIST },
      acik_kaynak_lisansi: {
        arg: 'ad',
        byArg: { 'THIRD-PARTY-NOTICES.md': { value: NOTICES_MD }, 'licenses/libsqlite3-0.txt': { value: SQLITE_TXT } },
        otherwise: { error: UNREADABLE },
      },
    });
    const dialog = await openNotices(page);
    const text = dialog.locator('.lisans-metin');
    // the first notice is shown at once, formatted
    await text.getByRole('heading', { name: 'Third-party notices' }).waitFor();
    assert.equal(await text.locator('strong').textContent(), 'these');
    assert.equal(await text.locator('li').count(), 2);
    // markup inside a notice stays text
    assert.equal(await text.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await shot(page, 'licenses-markdown');

    await dialog.getByRole('button', { name: 'licenses/libsqlite3-0.txt' }).click();
    await text.locator('pre').waitFor();
    assert.equal(await text.locator('pre').textContent(), SQLITE_TXT);
    assert.equal(await dialog.getByRole('button', { name: 'licenses/libsqlite3-0.txt' }).getAttribute('aria-pressed'), 'true');
    await shot(page, 'licenses-text');

    await dialog.getByRole('button', { name: 'licenses/broken.txt' }).click();
    await text.getByRole('alert').waitFor();
    assert.equal(await text.locator('pre').count(), 0);
    assert.deepEqual(
      (await calls(page, 'acik_kaynak_lisansi')).map((a) => a.ad),
      ['THIRD-PARTY-NOTICES.md', 'licenses/libsqlite3-0.txt', 'licenses/broken.txt'],
    );
    await noViolations(page);
    await page.close();
  });

  it('an install without notice files shows the empty state and reads nothing', async () => {
    const page = await browser().open({ acik_kaynak_lisanslari: { value: [] } });
    const dialog = await openNotices(page);
    await dialog.getByText('No notice files are included in this build.').waitFor();
    await until(page, 'acik_kaynak_lisanslari');
    assert.equal((await calls(page, 'acik_kaynak_lisansi')).length, 0);
    await shot(page, 'licenses-empty');
    await page.close();
  });

  it('a failed listing is said in the window', async () => {
    const page = await browser().open({ acik_kaynak_lisanslari: { error: 'corvak:error:{"key":"error.backend.file_missing"}' } });
    const dialog = await openNotices(page);
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.locator('.lisans-liste').count(), 0);
    await page.close();
  });
});
