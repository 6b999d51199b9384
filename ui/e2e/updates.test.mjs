import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, emit, noViolations, ready, release, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const measured = { uygun: true, onay: true, kimlik: null, son_gonderim: null, sonraki_gonderim: null };
const NEWER = { version: '9.0.0', date: '2027-01-01', url: 'https://example.invalid/r', notes: 'n' };
// The page's clock stands still unless the test moves it.
const fakeClock = async (page) => {
  await page.clock.install({ time: new Date('2026-12-01T10:00:00Z') });
  await page.clock.pauseAt(new Date('2026-12-01T10:00:01Z'));
};

const settings = (values) => ({
  alpha_measurement_status: { value: measured },
  get_setting: {
    arg: 'key',
    byArg: Object.fromEntries(Object.entries({ 'updates.check_enabled': null, ...values }).map(([k, v]) => [k, { value: v }])),
    otherwise: { value: null },
  },
});

// The start card leaves on a timer: the clock is moved until it has gone, and
// the page's own timers have run for `page.advanced` ms by then.
async function openFake(answers) {
  const page = await browser().open(answers, { before: fakeClock });
  await page.waitForSelector('.app');
  page.advanced = 0;
  while ((await page.locator('#startup-root').count()) > 0 && page.advanced < 3000) {
    await page.clock.runFor(50);
    page.advanced += 50;
  }
  await ready(page);
  return page;
}

describe('update checks on the page', () => {
  it('the consent question comes 5000 ms after the view opens while undecided and put off fewer than two times', async () => {
    const rows = [
      { values: {}, asked: true },
      { values: { 'updates.prompt_dismissed': '1' }, asked: true },
      { values: { 'updates.prompt_dismissed': 'many' }, asked: true },
      { values: { 'updates.prompt_dismissed': '2' }, asked: false },
      { values: { 'updates.check_enabled': '0' }, asked: false },
      { values: { 'updates.check_enabled': '1' }, asked: false },
    ];
    for (const row of rows) {
      const page = await openFake(settings(row.values));
      const question = page.getByRole('dialog', { name: 'Check for updates?' });
      await page.clock.runFor(4999 - page.advanced);
      assert.equal(await question.count(), 0, JSON.stringify(row.values));
      await page.clock.runFor(1);
      if (row.asked) await question.waitFor();
      else await until(page, 'get_setting', 2);
      assert.equal(await question.count(), row.asked ? 1 : 0, JSON.stringify(row.values));
      await page.close();
    }
  });

  it('"Ask later" counts one more put-off, "No" refuses, "Yes" allows and checks at once', async () => {
    const page = await openFake({ ...settings({ 'updates.prompt_dismissed': '1' }), check_for_updates: { value: NEWER } });
    await page.clock.runFor(5000 - page.advanced);
    const question = page.getByRole('dialog', { name: 'Check for updates?' });
    await question.waitFor();
    await shot(page, 'updates-question');
    await question.getByRole('button', { name: 'Later' }).click();
    await until(page, 'set_setting');
    assert.deepEqual(await calls(page, 'set_setting'), [{ key: 'updates.prompt_dismissed', value: '2' }]);
    await page.close();

    for (const [label, value] of [
      ['No', '0'],
      ['Yes', '1'],
    ]) {
      const p = await openFake({ ...settings({}), check_for_updates: { value: NEWER } });
      await p.clock.runFor(5000 - p.advanced);
      await p.getByRole('dialog', { name: 'Check for updates?' }).getByRole('button', { name: label, exact: true }).click();
      await until(p, 'set_setting');
      assert.deepEqual(await calls(p, 'set_setting'), [{ key: 'updates.check_enabled', value }]);
      if (value === '1') {
        await until(p, 'check_for_updates');
        assert.deepEqual(await calls(p, 'check_for_updates'), [{ force: false }]);
        await p.getByRole('button', { name: 'A new version is available v9.0.0' }).waitFor();
        await shot(p, 'updates-badge');
      } else {
        assert.equal((await calls(p, 'check_for_updates')).length, 0);
      }
      await p.close();
    }
  });

  it('the daily check runs once, 120000 ms after the view opens, and a null answer shows no badge', async () => {
    const page = await openFake({ ...settings({ 'updates.check_enabled': '1' }), check_for_updates: { value: null } });
    await page.clock.runFor(119999 - page.advanced);
    assert.equal((await calls(page, 'check_for_updates')).length, 0);
    await page.clock.runFor(1);
    await until(page, 'check_for_updates');
    await page.clock.runFor(600000);
    assert.deepEqual(await calls(page, 'check_for_updates'), [{ force: false }]);
    assert.equal(await page.locator('.guncelleme-rozet').count(), 0);
    await page.close();
  });

  it('the settings section switches and checks at once', async () => {
    const page = await openFake({
      ...settings({ 'updates.check_enabled': '1', 'updates.last_check_time': '1765900000' }),
      check_for_updates_now: {
        seq: [
          { value: { durum: 'guncel' }, hold: true },
          { value: { durum: 'ulasilamadi' } },
          { error: 'boom' },
          { value: { durum: 'yeni', bilgi: NEWER } },
        ],
      },
    });
    await page.keyboard.press('Control+Comma');
    const section = page.getByRole('dialog', { name: 'Settings' }).locator('.guncelleme-ayar');
    await section.waitFor();
    const status = section.getByRole('status');
    await section.getByText(/^Last checked: /).waitFor();
    const toggle = section.getByRole('switch', { name: 'Tell me when a new version is out' });
    assert.equal(await toggle.isChecked(), true);
    await toggle.click();
    assert.deepEqual(await calls(page, 'set_setting'), [{ key: 'updates.check_enabled', value: '0' }]);

    const button = section.getByRole('button', { name: 'Check', exact: true });
    await button.click();
    await section.getByText('Checking…').waitFor();
    assert.equal(await button.isDisabled(), true);
    await release(page, 'check_for_updates_now');
    await status.getByText('Corvak is up to date').waitFor();
    for (const expected of [
      "Couldn't check for updates. Check your internet connection and try again.",
      "Couldn't check for updates. Check your internet connection and try again.",
      'Corvak v9.0.0',
    ]) {
      await button.click();
      await status.getByText(expected).waitFor();
    }
    await shot(page, 'updates-settings');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'A new version is available v9.0.0' }).waitFor();
    await noViolations(page);
    await page.close();
  });

  describe('the update popover', () => {
    const PACKAGED = {
      ...NEWER,
      notes: 'Faster offloads.\nFewer clicks.',
      mac: { url: 'https://example.invalid/p.zip', size: 1000, sha256: 'a'.repeat(64), signature: 'b'.repeat(128) },
    };
    const BAD = 'corvak:error:{"key":"updates.error_bad_package"}';

    async function openPopover(answers, record = PACKAGED) {
      const page = await openFake({
        ...settings({ 'updates.check_enabled': '1' }),
        check_for_updates: { value: record },
        update_status: { value: { tur: 'bos' } },
        ...answers,
      });
      await page.clock.runFor(120000 - page.advanced);
      const badge = page.getByRole('button', { name: `A new version is available v${record.version}` });
      await badge.click();
      const popover = page.getByRole('dialog', { name: 'A new version is available' });
      await popover.waitFor();
      await until(page, 'update_status');
      return { page, badge, popover };
    }

    it('downloads with progress, turns ready, installs, and a failed install offers the download page', async () => {
      const { page, badge, popover } = await openPopover({
        update_download: { value: 'hazir', hold: true },
        update_install: { error: 'corvak:error:{"key":"updates.error_install"}', hold: true },
      });
      // it hangs 8 px below the badge, flush with its right edge, and follows it when the window changes
      for (const size of [null, { width: 1000, height: 700 }]) {
        if (size) await page.setViewportSize(size);
        await page.waitForFunction(() => {
          const b = document.querySelector('.guncelleme-rozet-yeri').getBoundingClientRect();
          const p = document.querySelector('.guncelleme-panel').getBoundingClientRect();
          return Math.abs(p.right - b.right) < 1 && Math.abs(p.top - (b.bottom + 8)) < 1;
        });
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.ok(await badge.isVisible());
      await popover.getByRole('heading', { name: 'Corvak v9.0.0' }).waitFor();
      await popover.getByText('2027-01-01').waitFor();
      assert.equal(await popover.locator('.guncelleme-notlar').textContent(), 'Faster offloads.\nFewer clicks.');
      assert.equal(await popover.getByRole('status').count(), 0);
      await shot(page, 'updates-popover-bos');

      await popover.getByRole('button', { name: 'Update now' }).click();
      await until(page, 'update_download');
      assert.deepEqual(await calls(page, 'update_download'), [{ bilgi: PACKAGED }]);
      await popover.getByRole('status').getByText('Downloading… 0%').waitFor();
      await emit(page, 'guncelleme-ilerleme', { inen: 426, toplam: 1000 });
      await popover.getByRole('status').getByText('Downloading… 42%').waitFor();
      await shot(page, 'updates-popover-iniyor');
      // a status of another version leaves this popover alone
      await emit(page, 'guncelleme-durumu', { tur: 'hazir', version: '8.0.0' });
      await popover.getByRole('button', { name: 'Cancel' }).waitFor();
      await release(page, 'update_download');
      await popover.getByRole('status').getByText('Downloaded and verified. The new version opens when Corvak restarts.').waitFor();
      await shot(page, 'updates-popover-hazir');

      await popover.getByRole('button', { name: 'Restart' }).click();
      await popover.getByRole('status').getByText('Installing…').waitFor();
      assert.equal(await popover.getByRole('button', { name: 'Restart' }).isDisabled(), true);
      assert.equal(await popover.getByRole('button', { name: 'Close' }).isDisabled(), true);
      // no pointer press closes it while installing
      await page.mouse.click(20, 700);
      assert.equal(await popover.count(), 1);
      await shot(page, 'updates-popover-kuruluyor');
      await release(page, 'update_install');
      await popover
        .getByRole('status')
        .getByText("The update couldn't be installed; Corvak is unchanged. Try installing from the download page.")
        .waitFor();
      await shot(page, 'updates-popover-hata');
      await popover.getByRole('button', { name: 'Open Download Page' }).click();
      await until(page, 'open_url');
      assert.deepEqual(await calls(page, 'open_url'), [{ url: NEWER.url }]);
      await popover.waitFor({ state: 'detached' });
      await noViolations(page);
      await page.close();
    });

    it('cancel asks the command and the answer decides; an error shows translated; a press outside closes it', async () => {
      const { page, badge, popover } = await openPopover({
        update_download: { seq: [{ value: 'iptal', hold: true }, { error: BAD }] },
        update_cancel: { error: 'ignored' },
      });
      await popover.getByRole('button', { name: 'Update now' }).click();
      await popover.getByRole('button', { name: 'Cancel' }).click();
      await until(page, 'update_cancel');
      assert.equal(await popover.getByText('Downloading… 0%').count(), 1);
      await release(page, 'update_download');
      await popover.getByRole('button', { name: 'Update now' }).waitFor();
      assert.equal(await popover.getByRole('status').count(), 0);

      await popover.getByRole('button', { name: 'Update now' }).click();
      await popover.getByText("The update package couldn't be verified and wasn't installed. Open the download page.").waitFor();
      await popover.getByRole('button', { name: 'Open Download Page' }).waitFor();
      // the badge itself toggles it; a press elsewhere closes it
      await page.mouse.click(20, 700);
      await popover.waitFor({ state: 'detached' });
      await badge.click();
      await popover.waitFor();
      await badge.click();
      await popover.waitFor({ state: 'detached' });
      await page.close();
    });

    it('opening it takes up a running or finished download, and a record without a package only offers the page', async () => {
      const rows = [
        { status: { tur: 'iniyor', version: '9.0.0', inen: 500, toplam: 1000 }, text: 'Downloading… 50%', button: 'Cancel' },
        {
          status: { tur: 'hazir', version: '9.0.0' },
          text: 'Downloaded and verified. The new version opens when Corvak restarts.',
          button: 'Restart',
        },
        { status: { tur: 'iniyor', version: '8.0.0', inen: 500, toplam: 1000 }, text: null, button: 'Update now' },
      ];
      for (const row of rows) {
        const { page, popover } = await openPopover({ update_status: { value: row.status } });
        await popover.getByRole('button', { name: row.button, exact: true }).waitFor();
        if (row.text) await popover.getByRole('status').getByText(row.text).waitFor();
        else assert.equal(await popover.getByRole('status').count(), 0);
        await page.close();
      }
      const { page, popover } = await openPopover({}, NEWER);
      await popover.getByRole('button', { name: 'Open Download Page' }).waitFor();
      assert.equal(await popover.getByRole('button', { name: 'Update now' }).count(), 0);
      await page.close();
    });
  });
});
