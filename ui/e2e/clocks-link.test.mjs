import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, noViolations, ready, themeShots as shots, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const CLOCKS = [
  { anahtar: 'GoPro HERO11', ad: 'GoPro', adet: 12, fark: 0, oneri: 3600, oneri_kaynagi: 'gps' },
  { anahtar: 'FX3', ad: 'FX3', adet: 4, fark: -90, oneri: null, oneri_kaynagi: null },
];

describe('camera clocks', () => {
  it('applies a suggestion, takes an entered offset ahead, refuses 7301 days and resets', async () => {
    const page = await browser().open({
      ...clips(2),
      list_cameras: { value: [{ id: 1, label: 'GoPro', count: 12 }] },
      kamera_saatleri: { value: CLOCKS },
      kamera_saati_yaz: { value: 12 },
    });
    await ready(page);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvak:kameralar-ac')));
    const section = page.getByRole('region', { name: 'Camera clocks' });
    await section.waitFor();
    const gopro = section.locator('[data-kamera-saat="GoPro HERO11"]');
    assert.match(await gopro.textContent(), /Suggested from satellite time: 0 d 1 h 0 min 0 s behind/);
    assert.match(await section.locator('[data-kamera-saat="FX3"]').textContent(), /0 d 0 h 1 min 30 s ahead/);
    await shots(page, 'camera-clocks');

    await gopro.getByRole('button', { name: 'Apply suggestion' }).click();
    await section.getByText('Capture times of 12 clips of GoPro changed.').waitFor();
    await gopro.getByLabel('days').fill('7301');
    await gopro.getByRole('button', { name: 'Set', exact: true }).click();
    await gopro.getByText('A clock can be corrected by at most 7300 days.').waitFor();
    await gopro.getByLabel('days').fill('');
    await gopro.getByLabel('hours').fill('1');
    await gopro.getByLabel('The clock was').selectOption('ahead');
    await gopro.getByRole('button', { name: 'Set', exact: true }).click();
    await until(page, 'kamera_saati_yaz', 2);
    assert.equal(await gopro.getByLabel('days').inputValue(), '');
    await section.locator('[data-kamera-saat="FX3"]').getByRole('button', { name: 'Reset to 0' }).click();
    await until(page, 'kamera_saati_yaz', 3);
    assert.deepEqual(await calls(page, 'kamera_saati_yaz'), [
      { anahtar: 'GoPro HERO11', fark: 3600 },
      { anahtar: 'GoPro HERO11', fark: -3600 },
      { anahtar: 'FX3', fark: 0 },
    ]);
    assert.equal(await gopro.getByRole('button', { name: 'Reset to 0' }).isDisabled(), true, 'nothing to reset at 0');
    await noViolations(page);
    await page.close();
  });
});

describe('the editing-application settings', () => {
  it('stores the default program with the add-project switch and the defect markers', async () => {
    const page = await browser().open({
      ...clips(1),
      link_ayar_oku: { value: 'fcp' },
      get_setting: { byArg: { 'plugin.link.defo_isaretleri': { value: '1' } }, arg: 'key', otherwise: { value: null } },
    });
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const panel = page.getByRole('radiogroup', { name: 'Editing application' });
    await panel.waitFor();
    await page.waitForFunction(() => document.querySelector('input[name="link-program"][value="fcp"]')?.checked);
    const defects = page.getByLabel('Mark defects (out of focus, camera shake) in projects');
    await page.waitForFunction(() => [...document.querySelectorAll('input[type=checkbox]')].some((c) => c.checked));
    assert.equal(await defects.isChecked(), true);
    await panel.getByLabel('DaVinci Resolve').check();
    await until(page, 'set_setting');
    await panel.getByLabel('None').check();
    await until(page, 'set_setting', 2);
    await defects.uncheck();
    await until(page, 'set_setting', 3);
    assert.deepEqual(await calls(page, 'link_ayar_yaz'), [{ program: 'resolve' }, { program: null }]);
    assert.deepEqual(
      (await calls(page, 'set_setting')).filter((a) => a.key.startsWith('plugin.link.')),
      [
        { key: 'plugin.link.proje_ekle', value: '1' },
        { key: 'plugin.link.proje_ekle', value: '0' },
        { key: 'plugin.link.defo_isaretleri', value: '0' },
      ],
    );
    await shots(page, 'link-settings');
    await page.close();
  });
});
