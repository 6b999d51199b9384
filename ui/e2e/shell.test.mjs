import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { calls, clips, lastList, ready, shot, useBrowser } from './harness.mjs';
import { pageOutput } from '../page-output.mjs';

const browser = useBrowser();

async function noPolicyViolations(page) {
  assert.deepEqual(await page.evaluate(() => window.__csp), []);
}

/** Presses Tab (and Shift+Tab) and checks the focus never leaves the open dialog. */
async function focusStaysInside(page, name, presses) {
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    const inside = await page.evaluate(() => !!document.querySelector('[role="dialog"]')?.contains(document.activeElement));
    assert.equal(inside, true, `${name}, press ${i}`);
  }
}

describe('the built page', () => {
  it('holds only html, js, css and json files, and no style attribute', () => {
    const dist = pageOutput;
    const walk = (dir) =>
      readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]));
    const files = walk(dist);
    assert.ok(files.length >= 3);
    for (const f of files) assert.match(f, /\.(html|js|css|json)$/);
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    assert.doesNotMatch(html, /\sstyle=/);
    const styles = html.match(/<style[^>]*>/g);
    assert.deepEqual(styles, ['<style nonce="CORVAK_STYLE_NONCE">']);
    assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/);
  });
});

describe('start and layout', () => {
  it('an empty catalogue: primary import, export disabled with its reason, collapsed sidebar, welcome', async () => {
    const page = await browser().open();
    await ready(page);
    const importButton = page.getByRole('button', { name: 'Import', exact: true });
    assert.equal(await importButton.getAttribute('class'), 'primary');
    const exportButton = page.getByRole('button', { name: 'Export', exact: true });
    assert.equal(await exportButton.isDisabled(), true);
    assert.equal(await exportButton.getAttribute('data-ipucu'), 'Import some clips first.');
    assert.equal(await page.locator('.sol-panel.sol-panel-kapali').count(), 1);
    assert.equal(await page.locator('.arac-cubugu').count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Welcome to Corvak' }).isVisible(), true);

    // the disabled button still explains itself, and a click on it does nothing
    await exportButton.hover({ force: true });
    await page.waitForSelector('.ipucu >> text=Import some clips first.');
    await shot(page, 'empty-catalogue');
    await exportButton.click({ force: true });
    assert.equal(await page.getByRole('dialog').count(), 0);
    await noPolicyViolations(page);
    await page.close();
  });

  it('asks for the library listing before any screen asks for its own start-up data', async () => {
    const page = await browser().open(clips(14));
    await ready(page);
    const asked = await page.evaluate(() => window.__calls.map((c) => c.command));
    // the language and the activity mark go out as the script loads, before anything is drawn
    const fromTheScript = new Set(['set_native_language', 'kullanici_etkilesimi']);
    const screens = asked.filter((c) => !fromTheScript.has(c));
    assert.equal(screens[0], 'list_videos', screens.join(' '));
    // the other screens still ask theirs
    for (const command of ['undo_peek', 'list_sources', 'get_setting', 'capabilities']) assert.ok(screens.includes(command), command);
    await page.close();
  });

  it('the start card stays until the first rows of the listing, even when both size settings fail', async () => {
    const page = await browser().open({
      // nothing ahead on the listing's channel either: no rows have come
      list_videos: { hold: true, value: [], noFirstScreen: true },
      get_setting: { error: 'corvak:error:{"key":"error.backend.catalog_busy"}' },
    });
    await page.waitForSelector('.baslangic-kart');
    await shot(page, 'start-card');
    await page.waitForTimeout(400);
    assert.equal(await page.locator('#startup-root').count(), 1);
    assert.equal(
      await page
        .locator('.baslangic-kart')
        .textContent()
        .then((t) => t.includes('Opening library…')),
      true,
    );
    await page.evaluate(() => window.__fakeRelease('list_videos'));
    await page.waitForSelector('#startup-root', { state: 'detached' });
    await page.close();
  });

  it('a library with clips: sidebar, toolbar, grid and the arrow keys', async () => {
    const page = await browser().open(clips(14));
    await ready(page);
    assert.equal(await page.locator('.sol-panel-kapali').count(), 0);
    assert.equal(await page.locator('.kart').count(), 14);
    assert.equal(await page.getByRole('button', { name: 'Import', exact: true }).getAttribute('class'), null);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    const columns = await page.evaluate(() => getComputedStyle(document.querySelector('.izgara')).gridTemplateColumns.split(' ').length);
    const current = await page.locator('.kart[aria-current="true"] .kart-ad').textContent();
    assert.equal(current, `A00${2 + columns}_C00${2 + columns}.mov`);
    await shot(page, 'library-grid');

    // the folder already shown, chosen again, turns the folder filter off
    await page.getByRole('button', { name: 'Röportaj', exact: true }).click();
    assert.equal((await lastList(page)).collection, 1);
    await page.getByRole('button', { name: 'Röportaj', exact: true }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'list_videos').at(-1).args.collection === 0);
    await noPolicyViolations(page);
    await page.close();
  });
});

describe('keyboard', () => {
  it('with settings open F, R and the digits do nothing while Ctrl+K still opens the shortcuts', async () => {
    const page = await browser().open(clips(6));
    await ready(page);
    await page.keyboard.press('f');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'set_state'));
    assert.deepEqual(await calls(page, 'set_state'), [{ ids: [1], value: 'maybe' }]);

    await page.keyboard.press('Control+Comma');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    for (const key of ['f', 'r', '1', '5', '0']) await page.keyboard.press(key);
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    assert.equal((await calls(page, 'set_state')).length, 1);
    await shot(page, 'shortcuts-panel');
    // arrows move between the tabs, wrapping
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Comparison');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.close();
  });

  it('Ctrl+Z: a quick press undoes once, a long one opens the history instead', async () => {
    const page = await browser().open(clips(3));
    await ready(page);
    await page.evaluate(() => {
      window.__history = 0;
      window.addEventListener('corvak:geri-al-gecmisi-ac', () => window.__history++);
    });
    await page.keyboard.down('Control');
    await page.keyboard.down('z');
    await page.waitForTimeout(150);
    await page.keyboard.up('z');
    await page.keyboard.up('Control');
    await page.waitForTimeout(600);
    assert.equal((await calls(page, 'undo_last')).length, 1);
    assert.equal(await page.evaluate(() => window.__history), 0);

    await page.keyboard.down('Control');
    await page.keyboard.down('z');
    await page.waitForTimeout(700);
    await page.keyboard.up('z');
    await page.keyboard.up('Control');
    assert.equal((await calls(page, 'undo_last')).length, 1);
    assert.equal(await page.evaluate(() => window.__history), 1);
    await page.close();
  });

  it('every dialog traps the focus and gives it back on close', async () => {
    const page = await browser().open(clips(4));
    await ready(page);

    // settings, opened from the keyboard
    const settingsButton = page.getByRole('button', { name: 'Settings', exact: true });
    await settingsButton.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await shot(page, 'settings');
    await focusStaysInside(page, 'settings', 8);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await settingsButton.evaluate((el) => el === document.activeElement), true);

    // the shortcuts panel from a focused button
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await focusStaysInside(page, 'shortcuts', 6);
    await page.keyboard.press('Escape');
    assert.equal(await settingsButton.evaluate((el) => el === document.activeElement), true);

    // the export layer from the keyboard
    await page.keyboard.press('Control+e');
    await page.getByRole('dialog', { name: 'Export' }).waitFor();
    await focusStaysInside(page, 'export', 3);
    await page.keyboard.press('Escape');
    assert.equal(await settingsButton.evaluate((el) => el === document.activeElement), true);

    // the quit warning: Cancel has the focus, Tab stays on its two buttons
    await page.evaluate(() => window.__fakeEmit('kapanis-uyarisi', null));
    const dialog = page.getByRole('alertdialog', { name: 'A transfer is still running' });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Quit anyway');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    await shot(page, 'quit-warning');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.equal(await settingsButton.evaluate((el) => el === document.activeElement), true);
    assert.equal((await calls(page, 'aktarima_ragmen_kapat')).length, 0);

    await page.evaluate(() => window.__fakeEmit('kapanis-uyarisi', null));
    await dialog.waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'aktarima_ragmen_kapat'));
    assert.equal(await dialog.count(), 0);
    await noPolicyViolations(page);
    await page.close();
  });
});

describe('language', () => {
  it('a switch re-translates the page, reaches the logic in order and rebuilds the menu', async () => {
    const page = await browser().open(clips(5));
    await ready(page);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.locator('#settings-language').selectOption('tr');
    await page.getByRole('heading', { name: 'Ayarlar' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'tr');
    assert.equal(await page.getByRole('button', { name: 'İçe aktar' }).count(), 1);
    assert.deepEqual(
      (await calls(page, 'set_native_language')).map((a) => a.language),
      ['en', 'tr'],
    );
    const menus = await calls(page, 'uygulama_menusu');
    assert.equal(menus.length, 2);
    assert.equal(menus[1].menu.menuler[1].baslik, 'Dosya');
    await shot(page, 'settings-turkish');
    await page.close();
  });

  it('the stored choice wins at start', async () => {
    const page = await browser().open(clips(2), { language: 'tr' });
    await ready(page);
    assert.equal(await page.getByRole('button', { name: 'Dışa aktar' }).count(), 1);
    assert.equal(await page.title(), 'Corvak');
    await shot(page, 'library-turkish');
    await page.close();
  });
});
