import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { pageOutput } from '../page-output.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = pageOutput;
export const shots = process.env.CORVAK_UI_SHOTS || join(tmpdir(), 'corvak-ui-shots');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

/**
 * Serves the built page the way the application does: the style nonce
 * placeholder replaced per load and the release content-security policy sent
 * with it, so an inline style or script shows up as a violation.
 */
function serve() {
  if (!existsSync(join(dist, 'index.html')))
    throw new Error(
      `the page is not built in ${dist}: build the project (CORVAK_UI_DIST names a build folder's ui/dist) or run npm run build`,
    );
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '') || 'index.html';
    const file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    let body = readFileSync(file);
    const headers = { 'content-type': TYPES[extname(file)] || 'application/octet-stream' };
    if (file.endsWith('.html')) {
      const nonce = BigInt(`0x${randomBytes(8).toString('hex')}`).toString();
      body = Buffer.from(body.toString('utf8').replaceAll('CORVAK_STYLE_NONCE', nonce));
      // inline scripts are admitted by their hashes only, as the host does
      const hashes = [...body.toString('utf8').matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
        (m) => `'sha256-${createHash('sha256').update(m[1]).digest('base64')}'`,
      );
      headers['content-security-policy'] = [
        "default-src 'self'",
        ["script-src 'self'", ...hashes].join(' '),
        `style-src 'self' 'nonce-${nonce}'`,
        "img-src 'self' data: blob:",
        "media-src 'self' blob:",
        "font-src 'self'",
        "connect-src 'self'",
        "object-src 'none'",
        "base-uri 'self'",
        "frame-src 'none'",
        "form-action 'none'",
      ].join('; ');
    }
    res.writeHead(200, headers).end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export async function startBrowser() {
  const server = await serve();
  const profile = mkdtempSync(join(tmpdir(), 'corvak-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale: 'en-GB',
    colorScheme: 'dark',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  mkdirSync(shots, { recursive: true });
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    /** A fresh page with the fake bridge answering from `answers`. */
    async open(answers = {}, { language, files, before } = {}) {
      const page = await context.newPage();
      await page.addInitScript(
        (config) => {
          window.__FAKE__ = config;
          if (config.language) localStorage.setItem('corvak.language', config.language);
        },
        { answers: withUpdateConsent({ ...EMPTY_CATALOGUE, ...answers }), language, files },
      );
      await page.addInitScript({ path: join(here, 'fake-bridge.js') });
      // `files` maps local paths to the addresses the fake asset scheme gives them; `before` may route requests
      if (before) await before(page);
      await page.goto(url);
      return page;
    },
    async close() {
      await context.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const EMPTY_CATALOGUE = {
  list_videos: { value: [] },
  library_stats: { value: { count: 0, sirada: 0, kararsiz: 0, reddedilen: 0, klasorlenen: 0, teslim: 0 } },
  get_tema: { value: 'koyu' },
};

// The update consent question would come up 5 s into every test: a test that
// does not name the setting answers it as refused.
function withUpdateConsent(answers) {
  const given = answers.get_setting;
  const refused = { 'updates.check_enabled': { value: '0' } };
  if (given?.byArg)
    return 'updates.check_enabled' in given.byArg
      ? answers
      : { ...answers, get_setting: { ...given, byArg: { ...refused, ...given.byArg } } };
  if (given && ('error' in given || given.seq)) return answers;
  return { ...answers, get_setting: { arg: 'key', byArg: refused, otherwise: given ?? { value: null } } };
}

export function clips(n) {
  return {
    list_videos: {
      value: Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `A00${i + 1}_C00${i + 1}.mov`, state: i === 2 ? 'maybe' : null })),
    },
    library_stats: { value: { count: n, sirada: n - 1, kararsiz: 1, reddedilen: 0, klasorlenen: 0, teslim: 0 } },
    list_collections: {
      value: [
        { id: 1, name: '', label: 'Röportaj', count: 2 },
        { id: 2, name: '', label: 'B-roll', count: 0 },
      ],
    },
  };
}

export const calls = (page, command) => page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);
export const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });

/** One browser for a test file; the returned function gives it to the tests. */
export function useBrowser() {
  let browser;
  before(async () => {
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

/** Waits until the start card has made way for the application. */
export async function ready(page) {
  await page.waitForSelector('.app');
  await page.waitForSelector('#startup-root', { state: 'detached' });
}

export const lastList = (page) => calls(page, 'list_videos').then((all) => all.at(-1));

/** The same screen in both themes. */
export async function themeShots(page, name) {
  await page.emulateMedia({ colorScheme: 'dark' });
  await shot(page, `${name}-dark`);
  await page.emulateMedia({ colorScheme: 'light' });
  await shot(page, `${name}-light`);
  await page.emulateMedia({ colorScheme: 'dark' });
}

export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeEmit(e, p), [event, payload]);
export const release = (page, command) => page.evaluate((c) => window.__fakeRelease(c), command);
export const until = (page, command, n = 1) =>
  page.waitForFunction(([c, k]) => window.__calls.filter((x) => x.command === c).length >= k, [command, n]);
export const noViolations = async (page) => assert.deepEqual(await page.evaluate(() => window.__csp), []);

/** The import screen opened from the top bar once the page is ready. */
export async function openImport(page) {
  await ready(page);
  await page.locator('.workspace-header').getByRole('button', { name: 'Import' }).click();
  const screen = page.getByRole('dialog', { name: 'Import' });
  await screen.waitFor();
  return screen;
}

/** The export layer opened by its shortcut once the page is ready. */
export async function openExportLayer(page) {
  await ready(page);
  await page.keyboard.press('Control+e');
  const layer = page.getByRole('dialog', { name: 'Export' });
  await layer.waitFor();
  return layer;
}
