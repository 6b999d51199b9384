import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

async function languagePanel(page, first) {
  await ready(page);
  await page.keyboard.press('Control+Comma');
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await settings.waitFor();
  const panel = settings.getByRole('region', { name: 'Languages spoken in your footage' });
  await panel.getByRole('checkbox', { name: first, exact: true }).waitFor();
  return panel;
}

describe('the speech-language panel', () => {
  it('changes the list, offers to redo what no longer fits and never drops the last language', async () => {
    const page = await browser().open({
      speech_languages: { value: ['tr', 'en'] },
      heard_speech_languages: { value: [['fr', 3]] },
      set_speech_languages: { seq: [{ value: 2 }, { value: 0 }] },
      ocr_language_mismatch: { seq: [{ value: 1 }, { value: 0 }] },
      speech_retranscribe: { value: 2 },
      ocr_reread: { value: 1 },
    });
    const panel = await languagePanel(page, 'Turkish main');
    const names = await panel.getByRole('listitem').allInnerTexts();
    assert.deepEqual(
      names.slice(0, 2).map((n) => n.replace(/\s+/g, ' ').trim()),
      ['Turkish main', 'English'],
    );
    await panel.getByText('French was heard in 3 clips but is not in your list.').waitFor();
    await shot(page, 'speech-languages');

    await panel.getByRole('checkbox', { name: 'English' }).uncheck();
    await panel.getByText('Transcripts of 2 clips no longer match these languages.').waitFor();
    await panel.getByText('On-screen text of 1 clip was read for other languages.').waitFor();
    assert.deepEqual(await calls(page, 'set_speech_languages'), [{ diller: ['tr'] }]);
    // One language left: it is not the main one of several any more.
    await panel.getByRole('checkbox', { name: 'Turkish', exact: true }).waitFor();

    await panel.getByRole('button', { name: 'Transcribe again' }).click();
    await panel.getByText('2 clips will be transcribed again; their old text stays searchable until then.').waitFor();
    await panel.getByRole('button', { name: 'Read again' }).click();
    await panel.getByText('On-screen text of 1 clip will be read again; the old text stays searchable until then.').waitFor();

    // The last language refuses to go: a plain click, the box stays ticked.
    await panel.getByRole('checkbox', { name: 'Turkish', exact: true }).click();
    await panel.getByText('Keep at least one language.').waitFor();
    assert.equal((await calls(page, 'set_speech_languages')).length, 1);
    assert.equal(await panel.getByRole('checkbox', { name: 'Turkish', exact: true }).isChecked(), true);

    await panel.getByRole('button', { name: 'Add to the list' }).click();
    await until(page, 'set_speech_languages', 2);
    assert.deepEqual((await calls(page, 'set_speech_languages'))[1], { diller: ['tr', 'fr'] });
    await panel.getByRole('checkbox', { name: 'French' }).waitFor();
    assert.equal(await panel.getByText('French was heard').count(), 0);
    assert.equal(await panel.getByText('Keep at least one language.').count(), 0);
    await shot(page, 'speech-languages-changed');
    await noViolations(page);
    await page.close();
  });

  it('finds languages by name, hides heard ones and shows a refused change', async () => {
    const page = await browser().open({
      speech_languages: { value: ['en'] },
      heard_speech_languages: { value: [['de', 1]] },
      set_speech_languages: { error: 'corvak:error:{"key":"error.backend.busy_mutation"}' },
    });
    const panel = await languagePanel(page, 'English');
    await panel.getByLabel('Search languages').fill('japan');
    assert.deepEqual(
      (await panel.getByRole('listitem').allInnerTexts()).map((n) => n.trim()),
      ['Japanese'],
    );
    await panel.getByRole('checkbox', { name: 'Japanese' }).click();
    await panel.getByText('Another change is still being saved. Try again in a moment.').waitFor();
    assert.equal(await panel.getByRole('checkbox', { name: 'Japanese' }).isChecked(), false);

    await panel.getByRole('button', { name: 'Hide' }).click();
    await until(page, 'forget_heard_speech_languages');
    await panel.getByText('German was heard in 1 clip but is not in your list.').waitFor({ state: 'detached' });
    await noViolations(page);
    await page.close();
  });
});
