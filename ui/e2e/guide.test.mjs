import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { calls, ready, shot, useBrowser } from './harness.mjs';
import { contentsPanel } from '../kilavuz/build.mjs';
import { pageOutput } from '../page-output.mjs';

const browser = useBrowser();
const guide = join(pageOutput, 'kilavuz');
const walk = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]));

async function guidePage(path, width = 1280) {
  const context = browser();
  const page = await context.open();
  await page.setViewportSize({ width, height: 800 });
  await page.goto(`${context.url}${path}`);
  return page;
}

describe('the guide package', () => {
  it('a manifest with 16 chapters per language, Turkish slugs for tr', () => {
    const manifest = JSON.parse(readFileSync(join(guide, 'manifest.json'), 'utf8'));
    assert.equal(manifest.paket, 'corvak-kilavuz-cevrimdisi');
    assert.deepEqual(Object.keys(manifest), ['paket', 'uretildi', 'kaynakCommit', 'kaynak', 'giris', 'diller', 'kaynakOzeti']);
    assert.match(manifest.uretildi, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.match(manifest.kaynakCommit, /^[0-9a-f]{7}$/);
    assert.match(manifest.kaynakOzeti, /^[0-9a-f]{64}$/);
    assert.deepEqual(Object.keys(manifest.diller), ['tr', 'en', 'de', 'fr', 'ja', 'ko', 'es', 'pt-BR']);
    for (const [id, lang] of Object.entries(manifest.diller)) {
      assert.equal(lang.bolumler.length, 16, id);
      assert.equal(lang.durum, id === 'tr' ? 'yayinda-kaynak' : 'yayinda');
      assert.equal(lang.giris, `${id}/guide/index.html`);
      for (const c of lang.bolumler) readFileSync(join(guide, c.yol));
    }
    assert.equal(manifest.diller.tr.bolumler[15].yol, 'tr/guide/cekimlerini-guvenle-kopyala-ve-dogrula/index.html');
    assert.equal(manifest.diller.ko.bolumler[0].yol, 'ko/guide/get-to-know-the-corvak-screen/index.html');
  });

  it('every page keeps the asset policy: no style, and the same two inline scripts', () => {
    const pages = walk(guide).filter((f) => f.endsWith('.html'));
    assert.equal(pages.length, 1 + 8 * 17);
    let scripts = null;
    for (const file of pages) {
      const html = readFileSync(file, 'utf8');
      assert.doesNotMatch(html, /\sstyle=|<style/, file);
      if (file === join(guide, 'index.html')) {
        assert.doesNotMatch(html, /<script/);
        continue;
      }
      const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
      assert.equal(inline.length, 2, file);
      scripts ??= inline;
      assert.deepEqual(inline, scripts, file);
    }
  });
});

describe('a guide page', () => {
  it('wide: contents open, a two-word search keeps chapters with both words, no hits says so', async () => {
    const page = await guidePage('kilavuz/en/guide/import-your-footage/index.html');
    assert.equal(await page.title(), 'Import your footage · Corvak');
    assert.equal(await page.locator('details.toc').evaluate((d) => d.open), true);
    assert.equal(await page.locator('[aria-current="page"]').textContent(), '2 Import your footage');
    await page.fill('#guide-q', 'transfer disk');
    const visible = await page.locator('[data-guide-sec]:not([hidden])').allTextContents();
    assert.ok(visible.length > 0 && visible.length < 16, visible.join('|'));
    const texts = await page.locator('[data-guide-sec]:not([hidden]) a').evaluateAll((as) => as.map((a) => a.dataset.text.toLowerCase()));
    for (const t of texts) assert.ok(t.includes('transfer') && t.includes('disk'), t);
    assert.equal(await page.locator('.guide.is-finding').count(), 1);
    assert.equal(await page.locator('[data-guide-empty]').isHidden(), true);
    await page.fill('#guide-q', 'zzzz qqqq');
    assert.equal(await page.locator('[data-guide-empty]').isVisible(), true);
    assert.equal(await page.locator('[data-guide-empty]').textContent(), 'No page matches this search.');
    await page.fill('#guide-q', '');
    await shot(page, 'guide-chapter');
    assert.deepEqual(await page.evaluate(() => window.__csp), []);
    await page.close();
  });

  it('Turkish search folds dotted and dotless letters; at 1023 px the contents start closed', async () => {
    const page = await guidePage('kilavuz/tr/guide/index.html', 1023);
    assert.equal(await page.title(), 'Kılavuz · Corvak');
    assert.equal(await page.locator('details.toc').evaluate((d) => d.open), false);
    await page.locator('details.toc summary').click();
    await page.fill('#guide-q', 'DIŞA');
    const visible = await page.locator('[data-guide-sec]:not([hidden])').allTextContents();
    assert.ok(
      visible.some((t) => t.includes('Seçtiklerini dışa aktar')),
      visible.join('|'),
    );
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.waitForFunction(() => document.querySelector('details.toc').open);
    assert.deepEqual(await page.evaluate(() => window.__csp), []);
    await page.close();
  });

  it('the redirect page sends the browser to the Turkish home', async () => {
    const page = await guidePage('kilavuz/index.html');
    await page.waitForURL(/kilavuz\/tr\/guide\/index\.html$/);
    await page.close();
  });
});

describe('the guide search in every script', () => {
  // A small contents panel of made-up chapters, searched by the page's own script.
  const pageScript = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'kilavuz', 'page.js'), 'utf8');
  const chapter = (n, title, ...sections) => ({ n, title, sections: sections.map((text) => ({ text })) });
  const fixtures = {
    ja: [
      chapter(1, 'Corvakの画面を知る', 'はじめに', 'ツールバー'),
      chapter(5, '映像を見つける', '検索', 'クイックフィルター', 'カメラ、日付、場所、ソース'),
      chapter(4, 'LUTでプレビュー', '波形'),
    ],
    ko: [chapter(1, '화면 알아보기', '시작하기'), chapter(5, '영상 찾기', '검색', '빠른 필터'), chapter(9, '라이브러리 백업', '백업 복원')],
    tr: [
      chapter(2, 'Çekimlerini içe aktar', 'Telefonundan video al'),
      chapter(5, 'Aradığın çekimi bul', 'Hızlı süzgeçler'),
      chapter(8, 'Seçtiklerini dışa aktar', 'İkinci bir diske kopyala'),
    ],
    fr: [
      chapter(5, 'Trouver vos séquences', 'Résultats sûrs et possibles'),
      chapter(8, 'Exporter votre sélection', 'Copier sur un second disque'),
    ],
  };
  const cases = [
    ['ja', 'クイック', [5]],
    ['ja', 'ｸｲｯｸ', [5]], // half-width kana fold into full-width
    ['ja', 'ＬＵＴ', [4]], // full-width Latin folds into ASCII
    ['ja', '検索　カメラ', [5]], // an ideographic space separates words
    ['ja', '画面 検索', []],
    ['ko', '필터', [5]],
    ['ko', '백업', [9]],
    ['tr', 'DIŞA', [8]],
    ['tr', 'HIZLI', [5]],
    ['tr', 'İÇE', [2]],
    ['fr', 'resultats', [5]],
    ['fr', 'RE\u0301SULTATS', [5]], // typed decomposed
    ['fr', 'séquences', [5]],
  ];
  for (const [lang, query, expected] of cases) {
    it(`${lang}: "${query}" keeps chapters ${expected.join(', ') || 'none'}`, async () => {
      const page = await browser().open();
      // away from the application's policy, which admits only the built pages' script hashes
      await page.goto('about:blank');
      await page.setContent(
        `<div class="guide">${contentsPanel(lang, fixtures[lang], fixtures[lang][0], '')}</div><script>${pageScript}</script>`,
      );
      await page.fill('#guide-q', query);
      const shown = await page.locator('[data-guide-sec]:not([hidden]) .no').allTextContents();
      assert.deepEqual(shown.map(Number), expected);
      assert.equal(await page.locator('[data-guide-empty]').isVisible(), expected.length === 0);
      await page.close();
    });
  }
});

describe('opening the guide from the application', () => {
  it('the Help item opens one window in the interface language, under the names the host answers', async () => {
    const page = await browser().open({ 'plugin:window|set_focus': { error: 'window not found: kilavuz' } }, { language: 'ko' });
    await ready(page);
    await page.evaluate(() => window.__fakeEmit('menu-eylemi', { id: 'yardim-kilavuz' }));
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:webview|create_webview_window'));
    const [focused] = await calls(page, 'plugin:window|set_focus');
    assert.deepEqual(focused, { label: 'kilavuz' });
    const [opened] = await calls(page, 'plugin:webview|create_webview_window');
    assert.deepEqual(
      { ...opened, title: undefined },
      { label: 'kilavuz', url: 'kilavuz/ko/guide/index.html', title: undefined, width: 1100, height: 800, minWidth: 640, minHeight: 480 },
    );
    assert.ok(opened.title.length > 0);
    await page.close();
  });

  it('an open guide window is only brought to the front', async () => {
    const page = await browser().open({ 'plugin:window|set_focus': { value: null } }, { language: 'de' });
    await ready(page);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvak:yardim', { detail: 'kilavuz' })));
    await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:window|set_focus'));
    await page.waitForTimeout(200);
    assert.deepEqual(await calls(page, 'plugin:webview|create_webview_window'), []);
    await page.close();
  });
});
