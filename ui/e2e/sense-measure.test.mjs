import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { calls, clips, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

// A 5 × 4 frame sheet whose cells show their own numbers.
const ATLAS = '/d/atlas/a1.jpg';
const sheet = () => {
  const cells = Array.from({ length: 20 }, (_, i) => {
    const x = (i % 5) * 160;
    const y = Math.floor(i / 5) * 90;
    const hue = (i * 37) % 360;
    return `<rect x="${x}" y="${y}" width="160" height="90" fill="hsl(${hue},45%,35%)"/><text x="${x + 80}" y="${y + 58}" font-size="40" text-anchor="middle" fill="#fff" font-family="sans-serif">${i}</text>`;
  }).join('');
  return `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="800" height="360">${cells}</svg>`)}`;
};

const clip = (id, extra = {}) => ({
  id,
  rastgele: id !== 3,
  konular: [],
  ad: `Klip ${id}`,
  duration_ms: 8000,
  thumb_path: null,
  atlas_path: ATLAS,
  atlas_hucre_w: 160,
  atlas_hucre_h: 90,
  atlas_sutun: 5,
  atlas_hucre_sayisi: 20,
  ...extra,
});

const row = (durum, dogru, yanlis, kesinlik, duyarlilik) => ({
  esik: { oy: 0.7, marj: null, veren: null },
  dogru,
  yanlis,
  bulunan: dogru,
  kacan: 0,
  kesinlik,
  duyarlilik,
});
const REPORT = {
  cevaplanan: 12,
  en_az_ornek: 15,
  cipler: [
    { anahtar: 'sense_yakin', ad: '', tur: 'eksen', durum: 'gecti', cekimser: 0.1, esikler: [row('gecti', 16, 2, 16 / 18, 0.8)], oneri: 0 },
    {
      anahtar: 'sense_genis',
      ad: '',
      tur: 'eksen',
      durum: 'gecmedi',
      cekimser: 0.1,
      esikler: [row('gecmedi', 9, 7, 9 / 16, 0.5)],
      oneri: null,
    },
    {
      anahtar: 'sense_drone',
      ad: '',
      tur: 'cekim',
      durum: 'yetersiz',
      cekimser: null,
      esikler: [row('yetersiz', 0, 0, null, null)],
      oneri: null,
    },
    {
      anahtar: 'sense_konu_sea',
      ad: 'Deniz',
      tur: 'konu',
      durum: 'yetersiz',
      cekimser: null,
      esikler: [row('yetersiz', 3, 1, 0.75, null)],
      oneri: null,
    },
  ],
  metin: 'Sense ölçümü · 12 klip · sürüm v\n',
};

async function openMeasure(page) {
  await ready(page);
  await page.getByRole('button', { name: 'Ayarlar', exact: true }).click();
  await page.getByRole('button', { name: "Sense'i ölç", exact: true }).click();
  return page.locator('.sense-olcum');
}

const pressed = (card, group) => card.getByRole('group', { name: group }).locator('button[aria-pressed="true"]').allInnerTexts();

describe('the chip measurement screen', () => {
  it('answers clips from the keyboard, shows the atlas and plays it, and ends in the report', async () => {
    const three = [
      { anahtar: 'sense_konu_sea', ad: 'Deniz' },
      { anahtar: 'sense_konu_beach', ad: 'Plaj' },
      { anahtar: 'sense_konu_harbor', ad: 'Liman' },
    ];
    const page = await browser().open(
      {
        ...clips(1),
        sense_olcum_durumu: { value: { etiketli: 40, cevaplanan: 10 } },
        sense_olcum_ornegi: {
          value: {
            cevaplanan: 10,
            klipler: [clip(1, { konular: three }), clip(2), clip(3, { atlas_path: null, atlas_hucre_sayisi: null })],
          },
        },
        sense_olcum_kaydet: { value: null },
        sense_olcum_raporu: { value: REPORT },
      },
      { language: 'tr', files: { [ATLAS]: sheet() } },
    );
    const card = await openMeasure(page);
    await card.getByText('Klip 1').waitFor();
    assert.deepEqual(await calls(page, 'sense_olcum_ornegi'), [{ adet: 140, dil: 'tr' }]);
    assert.equal(await card.locator('.sense-olcum-sayac').innerText(), '11 / 13');
    assert.equal(await card.locator('.sense-kareler').getAttribute('data-hucreler'), '0,2,5,7,10,12,15,17');
    // three subjects, two toggles
    assert.deepEqual(await card.getByRole('group', { name: 'Konu' }).locator('button').allInnerTexts(), [
      'T Deniz · doğru',
      'Y Plaj · doğru',
    ]);

    // Enter before place and framing does nothing
    await page.keyboard.press('Enter');
    assert.equal(await card.getByRole('button', { name: 'Kaydet' }).isDisabled(), true);
    await page.keyboard.press('2');
    await page.keyboard.press('E');
    await page.keyboard.press('D');
    await page.keyboard.press('Y');
    // keys with Control or Alt are left alone
    await page.keyboard.press('Control+q');
    await page.keyboard.press('Alt+1');
    assert.deepEqual(await pressed(card, 'Mekân'), ['2 Dış mekân']);
    assert.deepEqual(await pressed(card, 'Kadraj'), ['E Geniş']);
    assert.deepEqual(await pressed(card, 'Çekim'), ['D Drone']);
    assert.deepEqual(await pressed(card, 'Konu'), ['Y Plaj · yanlış']);
    // a subject marked wrong is a wrong chip of the clip for the usage measurement
    await until(page, 'alpha_cip_yanlis');
    assert.deepEqual(await calls(page, 'alpha_cip_yanlis'), [{ klip: 1, cip: 'sense_konu_beach' }]);
    // keys inside an input-method composition are ignored
    await page.evaluate(() =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'q', code: 'KeyQ', isComposing: true, bubbles: true })),
    );
    assert.deepEqual(await pressed(card, 'Kadraj'), ['E Geniş']);

    // Space plays one cell every 250 ms
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.sense-kareler')?.getAttribute('data-hucreler') === '2');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('.sense-kareler')?.getAttribute('data-hucreler')?.split(',').length === 8);
    await shot(page, 'sense-measure-question');

    // a held Enter saves once
    await page.keyboard.down('Enter');
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++)
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', repeat: true, bubbles: true }));
    });
    await page.keyboard.up('Enter');
    await card.getByText('Klip 2').waitFor();
    assert.deepEqual(await calls(page, 'sense_olcum_kaydet'), [
      {
        fileId: 1,
        cevap: {
          mekan: 'dis',
          kadraj: 'genis',
          selfie: false,
          drone: true,
          konular: [
            { anahtar: 'sense_konu_sea', dogru: true },
            { anahtar: 'sense_konu_beach', dogru: false },
            { anahtar: 'sense_konu_harbor', dogru: true },
          ],
          rastgele: true,
        },
      },
    ]);
    // T on a clip without subjects does nothing; ← goes back to the earlier sheet
    await page.keyboard.press('T');
    await page.keyboard.press('ArrowLeft');
    await card.getByText('Klip 1').waitFor();
    assert.deepEqual(await pressed(card, 'Mekân'), ['2 Dış mekân']);
    await page.keyboard.press('ArrowLeft');
    await card.getByText('Klip 1').waitFor();
    await card.getByRole('button', { name: 'Kaydet' }).click();
    await card.getByText('Klip 2').waitFor();
    await page.keyboard.press('1');
    await page.keyboard.press('Q');
    await page.keyboard.press('Enter');
    await card.getByText('Klip 3').waitFor();
    // without atlas cells the thumbnail place stays
    assert.equal(await card.locator('.sense-hucre').count(), 0);
    await page.keyboard.press('3');
    await page.keyboard.press('R');
    await page.keyboard.press('S');
    await page.keyboard.press('Enter');

    // after the last clip, the report
    await card.locator('.sense-rapor-tablo').waitFor();
    assert.equal((await calls(page, 'sense_olcum_kaydet')).length, 4);
    assert.deepEqual((await calls(page, 'sense_olcum_kaydet')).at(-1), {
      fileId: 3,
      cevap: { mekan: 'belirsiz', kadraj: 'belirsiz', selfie: true, drone: false, konular: [], rastgele: false },
    });
    assert.deepEqual(await calls(page, 'sense_olcum_raporu'), [{ dil: 'tr' }]);
    const rows = await card
      .locator('.sense-rapor-tablo tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ['Yakın', '%89 · 16/18', '%80', 'Geçti'],
      ['Geniş', '%56 · 9/16', '%50', 'Geçmedi'],
      ['Drone', '— · 0/0', '—', 'Az örnek'],
      ['Deniz', '%75 · 3/4', '—', 'Az örnek'],
    ]);
    assert.equal(await card.locator('td.durum-gecti').count(), 1);
    await card.getByText('Geçmek için en az 15 örnekte %80 doğru.', { exact: false }).waitFor();
    // keys do nothing on the report view
    await page.keyboard.press('1');
    await card.getByRole('button', { name: 'Kopyala' }).click();
    await card.getByText('Kopyalandı').waitFor();
    await shot(page, 'sense-measure-report');
    await noViolations(page);
    await page.close();
  });

  it('opens the report at once without tagged clips, and resets after a confirmation', async () => {
    const page = await browser().open(
      {
        ...clips(1),
        sense_olcum_durumu: { seq: [{ value: { etiketli: 0, cevaplanan: 0 } }, { value: { etiketli: 0, cevaplanan: 12 } }] },
        sense_olcum_ornegi: { value: { cevaplanan: 12, klipler: [] } },
        sense_olcum_raporu: { seq: [{ value: REPORT }, { value: { ...REPORT, cevaplanan: 0, cipler: [] } }] },
        sense_olcum_sifirla: { value: 12 },
      },
      { language: 'tr' },
    );
    const card = await openMeasure(page);
    await card.locator('.sense-rapor-tablo').waitFor();
    assert.deepEqual(await calls(page, 'sense_olcum_ornegi'), [{ adet: 150, dil: 'tr' }]);
    await card.getByRole('button', { name: 'Ölçümü sıfırla' }).click();
    const confirm = page.getByRole('alertdialog');
    await confirm.getByText('Verdiğin 12 cevap kalıcı olarak silinecek. Kliplerin ve kararların kalır.').waitFor();
    // keys are ignored while the confirmation is open
    await page.keyboard.press('1');
    await confirm.getByRole('button', { name: 'Sıfırla' }).click();
    await until(page, 'sense_olcum_sifirla');
    await until(page, 'sense_olcum_ornegi', 2);
    await card.getByText('Henüz cevap yok.').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Ölçümü sıfırla' }).count(), 0);
    assert.equal(await card.getByRole('button', { name: 'Kopyala' }).count(), 0);
    assert.deepEqual((await calls(page, 'sense_olcum_ornegi')).at(-1), { adet: 138, dil: 'tr' });
    await page.close();
  });

  it('shows a failed save as a banner and stays on the clip', async () => {
    const page = await browser().open(
      {
        ...clips(1),
        sense_olcum_durumu: { value: { etiketli: 2, cevaplanan: 0 } },
        sense_olcum_ornegi: { value: { cevaplanan: 0, klipler: [clip(1), clip(2)] } },
        sense_olcum_kaydet: { error: 'corvak:error:{"key":"error.plugin.disabled"}' },
      },
      { language: 'en' },
    );
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('button', { name: 'Measure Sense', exact: true }).click();
    const card = page.locator('.sense-olcum');
    await card.getByText('Klip 1').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Back' }).isDisabled(), true);
    await page.keyboard.press('1');
    await page.keyboard.press('w');
    await page.keyboard.press('Enter');
    await card.getByRole('alert').waitFor();
    await card.getByText('Klip 1').waitFor();
    assert.equal(await card.locator('.sense-olcum-sayac').innerText(), '1 / 2');
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'detached' });
    await page.close();
  });
});
