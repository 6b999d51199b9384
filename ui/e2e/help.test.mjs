import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { calls, clips, emit, noViolations, ready, shot, until, useBrowser } from './harness.mjs';

const browser = useBrowser();

const VERSION = ['0.9.1', 1796027747];
const SYSTEM = 'Corvak 0.9.1\nDebian GNU/Linux 12 (bookworm) · Intel(R) Core(TM) i7 · 16 GB';
const BAD_URL = 'corvak:error:{"key":"error.backend.bad_url"}';
const LOG_MISSING = 'corvak:error:{"key":"error.backend.log_missing"}';
const FILE_MISSING = 'corvak:error:{"key":"error.backend.file_missing"}';
const LOG = Array.from({ length: 200 }, (_, i) => `2026-12-27 22:00:${String(i % 60).padStart(2, '0')} [bilgi] satır ${i + 1}`).join('\n');
const STAGES = [
  'probe',
  'thumb',
  'filmstrip',
  'proxy',
  'audio',
  'speech',
  'ocr',
  'visual',
  'atlas',
  'hash',
  'visual_kodla',
  'speech_hazirlik',
  'tarama',
  'kamera',
  'oksuz',
  'dizin',
  'link_isaret',
];
const report = (scale) =>
  STAGES.map((op, i) => ({ op, count: (i + 1) * scale, total_ms: (i + 1) * 30 * scale, avg_ms: scale ? 30 : 0, duvar_ms: i * 10 * scale }));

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

const menu = (page, id) => emit(page, 'menu-eylemi', { id });
const help = (page, id) => page.evaluate((i) => window.dispatchEvent(new CustomEvent('corvak:yardim', { detail: i })), id);

describe('help dialogs', () => {
  it('About, from the application menu, shows the version with its date, the notices and the guide', async () => {
    const page = await browser().open({
      uygulama_surumu: { value: VERSION },
      acik_kaynak_lisanslari: { value: [{ ad: 'THIRD-PARTY-NOTICES.md', bayt: 30 }] },
      acik_kaynak_lisansi: { value: '# Third-party notices\n\n- libsqlite3-0 3.40.1\n' },
      'plugin:window|set_focus': { error: 'window not found: kilavuz' },
    });
    await ready(page);
    await menu(page, 'hakkinda');
    const about = page.getByRole('dialog', { name: 'About Corvak' });
    await about.getByText('Version 0.9.1 · 30 November 2026').waitFor();
    await noViolations(page);
    await shot(page, 'help-about');

    await about.getByRole('button', { name: 'Open Source Licenses' }).click();
    const notices = page.getByRole('dialog', { name: 'Open-source notices' });
    await notices.getByRole('heading', { name: 'Third-party notices' }).waitFor();
    await notices.getByRole('button', { name: 'Close window' }).click();
    await notices.waitFor({ state: 'detached' });

    await about.getByRole('button', { name: 'User Guide' }).click();
    await until(page, 'plugin:webview|create_webview_window');
    assert.equal((await calls(page, 'plugin:webview|create_webview_window'))[0].label, 'kilavuz');
    await about.waitFor({ state: 'detached' });
    await page.close();
  });

  it('a failed version read is said in the About dialog; Help → Open Source Licenses opens the notices alone', async () => {
    const page = await browser().open({ uygulama_surumu: { error: FILE_MISSING }, acik_kaynak_lisanslari: { value: [] } });
    await ready(page);
    await menu(page, 'hakkinda');
    const about = page.getByRole('dialog', { name: 'About Corvak' });
    await page.waitForFunction(() => document.querySelector('.hakkinda-surum')?.textContent !== 'Loading…');
    await until(page, 'uygulama_surumu');
    assert.doesNotMatch(await about.locator('.hakkinda-surum').textContent(), /Version/);
    await about.getByRole('button', { name: 'Close window' }).click();
    await menu(page, 'yardim-acik-kaynak');
    await page.getByRole('dialog', { name: 'Open-source notices' }).getByText('No notice files are included in this build.').waitFor();
    await page.close();
  });

  it('Support writes the mail draft to the support address; a failed draft leaves the address to copy', async () => {
    const page = await browser().open(
      { sistem_bilgisi: { value: SYSTEM }, eposta_taslagi_ac: { seq: [{ error: BAD_URL }, { value: null }] } },
      { before: fakeClipboard },
    );
    await ready(page);
    await menu(page, 'yardim-destek');
    const support = page.getByRole('dialog', { name: 'Feedback & Support' });
    await support.waitFor();
    await until(page, 'sistem_bilgisi');
    await support.getByRole('button', { name: 'Write an e-mail' }).click();
    await support.getByRole('alert').waitFor();
    await support.getByText('destek@corvak.app').waitFor();
    await support.getByRole('button', { name: 'Copy address' }).click();
    await support.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => window.__copied), 'destek@corvak.app');
    await shot(page, 'help-support-failed-draft');

    await support.getByRole('button', { name: 'Write an e-mail' }).click();
    await support.getByText('The draft was handed to your mail program.').waitFor();
    assert.equal(await support.getByRole('alert').count(), 0);
    const [, sent] = await calls(page, 'eposta_taslagi_ac');
    const url = new URL(sent.url);
    assert.equal(`${url.protocol}${url.pathname}`, 'mailto:destek@corvak.app');
    assert.equal(url.searchParams.get('subject'), 'Corvak support');
    assert.match(
      url.searchParams.get('body'),
      /^What happened, and what did you expect instead\?\n\n—\nCorvak 0\.9\.1\nDebian GNU\/Linux 12/,
    );
    // only characters the logic's check lets stand for themselves, the rest percent-encoded
    assert.match(sent.url.slice('mailto:destek@corvak.app?'.length), /^subject=[A-Za-z0-9\-._~!'()*%]*&body=[A-Za-z0-9\-._~!'()*%]*$/);
    await page.close();
  });

  it('"oneri" and "hata" open Support with the feedback form on that topic', async () => {
    const page = await browser().open({ sistem_bilgisi: { value: SYSTEM }, read_log: { value: '' } });
    await ready(page);
    for (const [id, topic] of [
      ['oneri', 'oneri'],
      ['hata', 'hata'],
      ['destek', 'hata'],
    ]) {
      await help(page, id);
      const support = page.getByRole('dialog', { name: 'Feedback & Support' });
      await support.getByRole('button', { name: 'Send a report…' }).click();
      const form = page.getByRole('dialog', { name: 'Send feedback' });
      await form.waitFor();
      assert.equal(await form.locator('select').inputValue(), topic, id);
      await form.getByRole('button', { name: 'Close window' }).click();
      await support.getByRole('button', { name: 'Close window' }).click();
      await support.waitFor({ state: 'detached' });
    }
    await page.close();
  });

  it('System Information shows the report to copy, or the failure', async () => {
    const page = await browser().open(
      { sistem_bilgisi: { seq: [{ value: SYSTEM }, { error: 'blocking pool gone' }] } },
      { before: fakeClipboard },
    );
    await ready(page);
    await menu(page, 'yardim-sistem');
    const dialog = page.getByRole('dialog', { name: 'System Information' });
    await dialog.locator('pre').waitFor();
    assert.equal(await dialog.locator('pre').textContent(), SYSTEM);
    await dialog.getByRole('button', { name: 'Copy' }).click();
    await dialog.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => window.__copied), SYSTEM);
    await shot(page, 'help-system');
    await dialog.getByRole('button', { name: 'Close window' }).click();
    await menu(page, 'yardim-sistem');
    await page.getByRole('dialog', { name: 'System Information' }).getByRole('alert').waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'System Information' }).locator('pre').count(), 0);
    await page.close();
  });

  it('the troubleshooting view shows the last 200 log lines and reaches the log file and the library folder', async () => {
    const page = await browser().open({
      sistem_bilgisi: { value: SYSTEM },
      read_log: { value: LOG },
      reveal_log: { seq: [{ error: LOG_MISSING }, { value: null }] },
      kutuphane_klasorunu_goster: { value: null },
    });
    await ready(page);
    await menu(page, 'yardim-sistem');
    await page.getByRole('dialog', { name: 'System Information' }).getByRole('button', { name: 'Troubleshooting…' }).click();
    const view = page.getByRole('dialog', { name: 'Troubleshooting' });
    await view.locator('pre').waitFor();
    assert.deepEqual(await calls(page, 'read_log'), [{ lines: 200 }]);
    assert.equal((await view.locator('pre').textContent()).split('\n').length, 200);
    // the newest lines are in view
    assert.ok(await view.locator('pre').evaluate((el) => el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 2));
    await shot(page, 'help-troubleshooting');

    await view.getByRole('button', { name: 'Show log file' }).click();
    await view.getByRole('alert').waitFor();
    await view.getByRole('button', { name: 'Show log file' }).click();
    await view.getByRole('alert').waitFor({ state: 'detached' });
    await view.getByRole('button', { name: 'Show library folder' }).click();
    await until(page, 'kutuphane_klasorunu_goster');
    await view.getByRole('button', { name: 'Read again' }).click();
    await until(page, 'read_log', 2);
    assert.equal((await calls(page, 'reveal_log')).length, 2);
    await page.close();
  });

  it('an empty log is said as such', async () => {
    const page = await browser().open({ sistem_bilgisi: { value: SYSTEM }, read_log: { value: '' } });
    await ready(page);
    await menu(page, 'yardim-destek');
    await page.getByRole('dialog', { name: 'Feedback & Support' }).getByRole('button', { name: 'Troubleshooting…' }).click();
    await page.getByRole('dialog', { name: 'Troubleshooting' }).getByText('The log is empty.').waitFor();
    await page.close();
  });
});

describe('settings groups', () => {
  async function openSettings(page) {
    await ready(page);
    await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    return settings;
  }

  it('keyboard diagnostics reads and shows the text as it is, or the failure', async () => {
    const text = '\tpencere: Corvak · anahtar mı: true\n— ilk yanıtlayıcı zinciri —\n  WebKitWebView · paste:✓ selectAll:✓\n';
    const page = await browser().open({
      klavye_teshisi: { seq: [{ value: text }, { error: 'teşhis zaman aşımı — ana iş parçacığı meşgul' }] },
    });
    const settings = await openSettings(page);
    const group = settings.locator('.klavye-teshisi');
    await group.getByRole('button', { name: 'Read' }).click();
    await group.locator('pre').waitFor();
    assert.equal(await group.locator('pre').textContent(), text);
    await group.scrollIntoViewIfNeeded();
    await shot(page, 'settings-keyboard-diagnostics');
    await group.getByRole('button', { name: 'Read' }).click();
    await group.getByRole('alert').waitFor();
    assert.equal(await group.locator('pre').count(), 0);
    await page.close();
  });

  it('the work-stage counters show the 17 stages and reset to zero; a failed reset is said', async () => {
    const page = await browser().open({
      perf_report: { seq: [{ value: report(2) }, { value: report(0) }, { value: report(0) }] },
      reset_perf: { seq: [{ value: null }, { error: 'disk full' }] },
    });
    const settings = await openSettings(page);
    const group = settings.locator('.performans-sayaclari');
    await group.getByRole('button', { name: 'Show counters' }).click();
    const rows = group.locator('tbody tr');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 17);
    assert.deepEqual(await rows.nth(16).locator('th, td').allTextContents(), ['link_isaret', '34', '1,020', '30', '320']);
    await group.scrollIntoViewIfNeeded();
    await shot(page, 'settings-work-stage-counters');
    await group.getByRole('button', { name: 'Reset counters' }).click();
    await until(page, 'perf_report', 2);
    await page.waitForFunction(() => document.querySelector('.performans-sayaclari tbody tr td')?.textContent === '0');
    assert.deepEqual(await rows.nth(0).locator('td').allTextContents(), ['0', '0', '0', '0']);
    await group.getByRole('button', { name: 'Reset counters' }).click();
    await group.getByRole('alert').waitFor();
    assert.equal((await calls(page, 'reset_perf')).length, 2);
    // the performance run opens from the same group
    await group.getByRole('button', { name: 'Run performance measurement…' }).click();
    await page.getByRole('dialog', { name: 'Performance measurement' }).waitFor();
    await page.close();
  });
});

describe("the top bar's feedback button", () => {
  it('shows when the build names a feedback service and opens the form', async () => {
    const page = await browser().open({ feedback_url: { value: 'https://geri.corvak.app/v1/feedback' }, read_log: { value: 'a line' } });
    await ready(page);
    const button = page.locator('.workspace-header').getByRole('button', { name: 'Feedback', exact: true });
    await button.click();
    await page.getByRole('dialog', { name: 'Send feedback' }).waitFor();
    assert.deepEqual(await calls(page, 'read_log'), [{ lines: 50 }]);
    await shot(page, 'topbar-feedback-form');
    await page.close();
  });

  for (const [what, answer] of [
    ['an empty address', { value: '' }],
    ['blanks', { value: '  ' }],
    ['a failed read', { error: 'x' }],
  ]) {
    it(`is not there for ${what}`, async () => {
      const page = await browser().open({ feedback_url: answer });
      await ready(page);
      await until(page, 'feedback_url');
      await page.waitForTimeout(200);
      assert.equal(await page.locator('.workspace-header').getByRole('button', { name: 'Feedback', exact: true }).count(), 0);
      await page.close();
    });
  }
});

// A flat-coloured clip the fake asset scheme serves, so playbacks really play.
const scratch = mkdtempSync(join(tmpdir(), 'corvak-help-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const clipFile = join(scratch, 'A001.webm');
execFileSync('ffmpeg', [
  '-v',
  'error',
  '-f',
  'lavfi',
  '-i',
  'color=c=0x336699:s=160x120:r=25:d=4',
  '-c:v',
  'libvpx',
  '-b:v',
  '300k',
  '-y',
  clipFile,
]);
const clipBytes = readFileSync(clipFile);
const serveClips = (page) =>
  page.route('**/__asset/**', (route) => {
    const m = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range ?? '');
    if (!m) return route.fulfill({ status: 200, contentType: 'video/webm', headers: { 'accept-ranges': 'bytes' }, body: clipBytes });
    const start = Number(m[1]);
    const end = m[2] ? Math.min(Number(m[2]), clipBytes.length - 1) : clipBytes.length - 1;
    return route.fulfill({
      status: 206,
      contentType: 'video/webm',
      headers: { 'accept-ranges': 'bytes', 'content-range': `bytes ${start}-${end}/${clipBytes.length}` },
      body: clipBytes.subarray(start, end + 1),
    });
  });

describe("the page's measures", () => {
  it('the start, scroll frames, the lenvor opening and a watched playback reach the logic in one send a minute later', async () => {
    const many = clips(400);
    const rows = many.list_videos.value.map((r) => ({
      ...r,
      path: `/v/${r.name}`,
      file_name: r.name,
      fps: 25,
      duration_ms: 4000,
      width: 160,
      height: 120,
      size: 2000,
      oynatma: 'dogrudan',
      proxy_path: null,
    }));
    const page = await browser().open(
      {
        ...many,
        list_videos: { value: rows },
        get_setting: { arg: 'key', byArg: { 'oynatici.yerel': { value: '0' } }, otherwise: { value: null } },
        ses_izi: { value: null },
        ses_izi_iste: { value: false },
        defolar: { value: [] },
        kare_zamanlari: { value: [] },
      },
      {
        before: async (p) => {
          await p.clock.install();
          await serveClips(p);
        },
      },
    );
    await ready(page);
    const grid = page.locator('.izgara');
    await grid.locator('.kart').first().waitFor();
    await grid.hover();
    for (let i = 0; i < 6; i++) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(400);
    await page.keyboard.press('m');
    await page.waitForSelector('.lenvor video');
    await page.waitForFunction(() => document.querySelector('.lenvor video')?.currentTime > 0.2);
    assert.equal((await calls(page, 'alpha_on_yuz_sayaclari')).length, 0);
    await page.clock.fastForward(60_000);
    await until(page, 'alpha_on_yuz_sayaclari');
    const [{ sayaclar }] = await calls(page, 'alpha_on_yuz_sayaclari');
    const names = new Set(sayaclar.map(([name]) => name));
    for (const name of ['katalog_acilis_ms', 'kaydirma_kare', 'lenvor_acilis_ms', 'oynatma_izlenen'])
      assert.ok(names.has(name), `${name} in ${JSON.stringify(sayaclar)}`);
    for (const [name, value] of sayaclar) assert.ok(Number.isInteger(value) && value >= 0, `${name} ${value}`);
    assert.equal(sayaclar.find(([n]) => n === 'oynatma_izlenen')[1], 1);
    await page.close();
  });
});

describe('wrong-result marks', () => {
  const ch = () => ({ enabled: true, available: true, searchable: true, analyzed: 4, total: 4 });
  const coverage = { core_text: ch(), speech: ch(), ocr: ch(), visual: ch() };
  const ev = (snippet) => ({ source: 'filename', timestamp_ms: null, snippet, source_rank: null, score: null });
  const found = {
    results: [2, 3].map((id, i) => ({
      clip_id: id,
      rank: i + 1,
      clip: { id, name: `deniz${id}.mp4`, state: null },
      evidence: [ev(`deniz${id}.mp4`)],
      band: 'kesin',
    })),
    ids: [2, 3],
    total: 2,
    from_text: 0,
    text_ids: [],
    from_visual: 0,
    visual_ids: [],
    visual_used: false,
    visual_skip: 'kurulmadi',
    sureler: { kapsam_ms: 0, vektor_ms: 0, fts_ms: 0, kosinus_ms: 0, kanit_ms: 0, gomu_sayisi: 0, sicak: false },
    moments: [],
    kosullar: [],
    metinler: ['deniz'],
    coverage,
    sayilar: [],
    gorsel_belirgin: [],
    aday_siniri: null,
  };

  it('X marks the result under the cursor as wrong, once per clip, and shows it on the card', async () => {
    const page = await browser().open({
      ...clips(4),
      search: { value: found },
      search_coverage: { value: coverage },
      search_truth: { value: [] },
      alpha_arama_yanlis: { value: null },
    });
    await ready(page);
    await page.locator('#arama-kutusu').pressSequentially('deniz', { delay: 10 });
    // the search's answer is on the cards
    await page.waitForSelector('.kart[data-id="3"] .sonuc-bant');
    await page.locator('.kart[data-id="3"]').click();
    await page.keyboard.press('x');
    await page.waitForSelector('.kart[data-id="3"] .kanit-yanlis');
    await page.keyboard.press('x');
    await page.locator('.kart[data-id="2"]').click();
    await page.keyboard.press('x');
    await page.waitForSelector('.kart[data-id="2"] .kanit-yanlis');
    assert.deepEqual(await calls(page, 'alpha_arama_yanlis'), [{ klip: 3 }, { klip: 2 }]);
    await shot(page, 'search-wrong-result');
    await noViolations(page);
    await page.close();
  });

  it('without a search X marks nothing', async () => {
    const page = await browser().open({ ...clips(4) });
    await ready(page);
    await page.locator('.kart').first().click();
    await page.keyboard.press('x');
    await page.waitForTimeout(200);
    assert.equal((await calls(page, 'alpha_arama_yanlis')).length, 0);
    await page.close();
  });
});
