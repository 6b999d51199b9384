import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const undecided = { uygun: true, onay: null, kimlik: null, son_gonderim: null, sonraki_gonderim: null };
const on = { uygun: true, onay: true, kimlik: '0123456789abcdef0123456789abcdef', son_gonderim: 1765900000, sonraki_gonderim: 1765986400 };
const off = { ...on, onay: false, sonraki_gonderim: null };
const PREVIEW = '{\n  "kimlik": "0123456789abcdef0123456789abcdef",\n  "sayaclar": {\n    "a.b": 1\n  }\n}';

// Copying goes to a stand-in clipboard the test can read.
const fakeClipboard = (page) =>
  page.addInitScript(() => {
    Object.defineProperty(navigator, 'clipboard', {
      value: {
        writeText: async (t) => {
          window.__copied = t;
        },
      },
    });
  });

describe('usage measurement consent', () => {
  it('the first-run question shows while undecided; later hides it until the page is loaded again', async () => {
    const page = await browser().open({ alpha_measurement_status: { value: undecided } });
    await ready(page);
    const question = page.getByRole('dialog', { name: 'Help make Corvak better?' });
    await question.waitFor();
    await page.getByText('What is never sent').waitFor();
    await shot(page, 'measurement-question');
    await page.getByRole('button', { name: 'Later' }).click();
    assert.equal(await question.count(), 0);
    assert.equal((await calls(page, 'alpha_measurement_set')).length, 0);
    await page.reload();
    await ready(page);
    await question.waitFor();
    await noViolations(page);
    await page.close();
  });

  it('an answer is sent and every consent view reads the status again', async () => {
    const page = await browser().open({
      alpha_measurement_status: { seq: [{ value: undecided }, { value: on }] },
      alpha_measurement_set: { value: on },
    });
    await ready(page);
    await page.getByRole('dialog', { name: 'Help make Corvak better?' }).waitFor();
    await page.getByRole('button', { name: 'Yes, measure' }).click();
    await until(page, 'alpha_measurement_status', 2);
    assert.deepEqual(await calls(page, 'alpha_measurement_set'), [{ acik: true }]);
    await page.getByRole('dialog', { name: 'Help make Corvak better?' }).waitFor({ state: 'detached' });
    // the settings row opened later shows the new state
    await page.keyboard.press('Control+Comma');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    assert.equal(await page.getByRole('switch', { name: 'Send usage measurement' }).isChecked(), true);
    await page.close();
  });

  it('the settings row switches, previews and copies the identity', async () => {
    const page = await browser().open(
      {
        alpha_measurement_status: { seq: [{ value: on }, { value: on }, { value: off }] },
        alpha_measurement_set: { value: off },
        alpha_measurement_preview: { value: PREVIEW },
      },
      { before: fakeClipboard },
    );
    await ready(page);
    await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    const row = settings.locator('.olcum-onay');
    await row.getByText(/Next summary:/).waitFor();
    await row.getByRole('button', { name: 'Show what would be sent' }).click();
    assert.equal(await row.locator('pre').textContent(), PREVIEW);
    await row.getByRole('button', { name: 'Hide' }).click();
    assert.equal(await row.locator('pre').count(), 0);

    await row.getByRole('button', { name: 'Show what would be sent' }).click();
    await row.locator('pre').waitFor();
    await shot(page, 'measurement-settings');
    const copy = row.getByRole('button', { name: 'Copy' });
    await copy.click();
    await row.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => window.__copied), on.kimlik);
    // the label goes back after two seconds
    await row.getByRole('button', { name: 'Copy' }).waitFor({ timeout: 4000 });

    // switching off fires the event: the other views read again, the preview goes
    const before = (await calls(page, 'alpha_measurement_status')).length;
    await row.getByRole('switch', { name: 'Send usage measurement' }).click();
    await until(page, 'alpha_measurement_status', before + 1);
    assert.deepEqual(await calls(page, 'alpha_measurement_set'), [{ acik: false }]);
    await row.getByText('Off. Nothing about your use of Corvak is stored or sent.').waitFor();
    assert.equal(await row.getByRole('button', { name: 'Show what would be sent' }).count(), 0);
    assert.equal(await row.locator('pre').count(), 0);
    await noViolations(page);
    await page.close();
  });
});
