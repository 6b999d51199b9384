// Builds the offline user guide from the Markdown chapters into the page's
// build folder: a manifest, a redirect page, one home page and 16 chapter
// pages per language, and one shared style sheet. Inline scripts are the same
// two on every page, so the host can list their hashes in its policy.
// How chapters are written and matched across languages: README.md here.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Marked } from 'marked';
import { pageOutput } from '../page-output.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const meta = JSON.parse(readFileSync(join(here, 'chapters.json'), 'utf8'));
export const LANGUAGES = ['tr', 'en', 'de', 'fr', 'ja', 'ko', 'es', 'pt-BR'];
const headScript = readFileSync(join(here, 'head.js'), 'utf8').trim();
const pageScript = readFileSync(join(here, 'page.js'), 'utf8').trim();

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// The same folding as the page's search (page.js): Turkish lower-casing,
// compatibility decomposition (full-width Latin and half-width kana fold too),
// Latin marks removed, dotless i folded. Japanese and Korean text keeps its
// letters: Hangul decomposes into its jamo on both sides of the comparison.
export function normalize(text) {
  return text
    .toLocaleLowerCase('tr')
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/ı/g, 'i');
}
export function anchorOf(text) {
  return normalize(text)
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');
}

class GuideError extends Error {}
function fail(message) {
  throw new GuideError(`kilavuz: ${message}`);
}

/** Words of a language, English where it has none of its own yet. */
function words(lang) {
  return { ...meta.diller.en, ...meta.diller[lang] };
}
const slugOf = (lang, n) => meta.bolumler[n - 1][lang === 'tr' ? 'tr' : 'en'];

const EXPLICIT_ID = /\s*\{#([a-z0-9-]+)\}\s*$/;

/** A chapter's outline: title, section headings (`##`), sub-section headings (`###`), links. */
export function parseChapter(text, where) {
  const title = /^# (.+)$/m.exec(text)?.[1]?.trim();
  if (!title) fail(`${where}: no title`);
  const headings = (depth) =>
    [...text.matchAll(new RegExp(`^${'#'.repeat(depth)} (.+)$`, 'gm'))].map((m) => {
      const raw = m[1].trim();
      return { text: raw.replace(EXPLICIT_ID, ''), id: EXPLICIT_ID.exec(raw)?.[1] ?? null };
    });
  const links = [...new Set([...text.matchAll(/\]\(@(\d+)\)/g)].map((m) => Number(m[1])))].sort((a, b) => a - b);
  return {
    title,
    sections: headings(2),
    subsections: headings(3),
    links,
    mail: text.includes('](mailto:@destek)'),
    body: text.replace(/^# .+$/m, '').trim(),
  };
}

export function chapterFile(source, n, root = join(here, 'src')) {
  return join(root, source, `${String(n).padStart(2, '0')}.md`);
}

/**
 * Reads chapter n of a language and gives every heading its id: Turkish from
 * its own text, every other language by position from the English chapter,
 * so an anchor names the same section in every language.
 */
export function readChapter(lang, source, n, { root, english } = {}) {
  const where = `${source}/${n}`;
  const c = parseChapter(readFileSync(chapterFile(source, n, root), 'utf8'), where);
  const wanted = meta.bolumler[n - 1].links;
  if (JSON.stringify(c.links) !== JSON.stringify(wanted)) fail(`${where}: links ${c.links} instead of ${wanted}`);
  if (!!meta.bolumler[n - 1].mail !== c.mail) fail(`${where}: support mail link`);
  const own = lang === 'tr' || !english;
  for (const kind of ['sections', 'subsections']) {
    if (!own && c[kind].length !== english[kind].length)
      fail(`${where}: ${c[kind].length} ${kind} instead of the English ${english[kind].length}`);
    c[kind].forEach((h, i) => {
      const id = own ? anchorOf(h.text) : english[kind][i].id;
      if (h.id && h.id !== id) fail(`${where}: heading "${h.text}" is marked {#${h.id}} but stands where {#${id}} is`);
      if (!id) fail(`${where}: heading "${h.text}" gives no id`);
      h.id = id;
    });
  }
  return { n, ...c };
}

function renderBody(lang, chapter) {
  const marked = new Marked({ gfm: true });
  const next = { 2: 0, 3: 0 };
  marked.use({
    renderer: {
      heading({ tokens, depth }) {
        const inner = this.parser.parseInline(tokens).replace(EXPLICIT_ID, '');
        const list = depth === 2 ? chapter.sections : depth === 3 ? chapter.subsections : null;
        const id = list ? list[next[depth]++].id : null;
        return id ? `<h${depth} id="${id}">${inner}</h${depth}>\n` : `<h${depth}>${inner}</h${depth}>\n`;
      },
      link({ href, tokens }) {
        const inner = this.parser.parseInline(tokens);
        if (href.startsWith('@')) return `<a href="../${slugOf(lang, Number(href.slice(1)))}/index.html">${inner}</a>`;
        if (href === 'mailto:@destek') return `<a href="mailto:${meta.destek}">${inner}</a>`;
        return `<a href="${esc(href)}">${inner}</a>`;
      },
    },
  });
  return marked.parse(chapter.body);
}

function page({ lang, title, css, toc, main, aside = '' }) {
  const w = words(lang);
  return `<!doctype html>
<html lang="${lang}" dir="ltr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<meta name="theme-color" content="#0b0c0f">
<title>${esc(title)}</title>
<link rel="stylesheet" href="${css}">
<script>${headScript}</script>
</head>
<body>
<a class="atla" href="#icerik">${esc(w.atla)}</a>
<div class="guide">
${toc}
<main id="icerik" tabindex="-1">
${main}
</main>
${aside}
</div>
<script>${pageScript}</script>
</body>
</html>
`;
}

export function contentsPanel(lang, chapters, current, prefix) {
  const w = words(lang);
  const items = chapters
    .map((c) => {
      const text = [c.title, w.icindekiler, ...c.sections.map((h) => h.text)].join(' ');
      const here = current && c.n === current.n ? ' aria-current="page"' : '';
      return `<li data-guide-sec><a href="${prefix}${slugOf(lang, c.n)}/index.html" data-text="${esc(text)}"${here}><span class="no">${c.n}</span> ${esc(c.title)}</a></li>`;
    })
    .join('\n');
  const summary = current ? `<span class="toc-simdi">${current.n} · ${esc(current.title)}</span>` : '';
  return `<details class="toc" data-guide-toc>
<summary><span class="toc-ad">${esc(w.icindekiler)}</span>${summary}</summary>
<input id="guide-q" data-guide-q type="search" autocomplete="off" placeholder="${esc(w.ara)}" aria-label="${esc(w.ara)}">
<a class="toc-ev" href="${prefix}index.html">${esc(w.ana_sayfa)}</a>
<ol>
${items}
</ol>
<p class="toc-bos" data-guide-empty hidden>${esc(w.bos)}</p>
</details>`;
}

export function build(out = join(pageOutput, 'kilavuz')) {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(join(out, 'assets'), { recursive: true });
  copyFileSync(join(here, 'kilavuz.css'), join(out, 'assets', 'kilavuz.css'));
  writeFileSync(
    join(out, 'index.html'),
    `<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta http-equiv="refresh" content="0; url=tr/guide/index.html">
<title>Kılavuz · Corvak</title>
</head>
<body>
<a href="tr/guide/index.html">Kılavuz</a>
</body>
</html>
`,
  );

  const diller = {};
  let english = null;
  for (const lang of ['en', ...LANGUAGES.filter((l) => l !== 'en')]) {
    const w = words(lang);
    const chapters = meta.bolumler.map((c) =>
      readChapter(lang, w.kaynak, c.n, { english: lang === 'en' || lang === 'tr' ? null : english[c.n - 1] }),
    );
    if (lang === 'en') english = chapters;
    const guideDir = join(out, lang, 'guide');
    mkdirSync(guideDir, { recursive: true });
    const homeList = chapters.map((c) => `<li><a href="${slugOf(lang, c.n)}/index.html">${esc(c.title)}</a></li>`).join('\n');
    writeFileSync(
      join(guideDir, 'index.html'),
      page({
        lang,
        title: `${w.kilavuz} · Corvak`,
        css: '../../assets/kilavuz.css',
        toc: contentsPanel(lang, chapters, null, ''),
        main: `<article class="ev">\n<h1>${esc(w.kilavuz)}</h1>\n<p class="giris">${esc(w.giris)}</p>\n<ol class="bolum-listesi">\n${homeList}\n</ol>\n</article>`,
      }),
    );
    for (const c of chapters) {
      const dir = join(guideDir, slugOf(lang, c.n));
      mkdirSync(dir, { recursive: true });
      const contents = c.sections.map((s) => `<li><a href="#${s.id}">${esc(s.text)}</a></li>`).join('\n');
      const prev = chapters[c.n - 2];
      const next = chapters[c.n];
      const neighbour = (x, cls, label) =>
        x
          ? `<a class="${cls}" href="../${slugOf(lang, x.n)}/index.html"><span>${esc(label)}</span> ${esc(x.title)}</a>`
          : `<span class="${cls}"></span>`;
      const main = `<article>
<p class="bolum-no">${esc(w.bolum)} ${c.n}</p>
<h1>${esc(c.title)}</h1>
<h2 id="icindekiler">${esc(w.icindekiler)}</h2>
<ul class="bolum-icerik">
${contents}
</ul>
${renderBody(lang, c)}
<nav class="onceki-sonraki">${neighbour(prev, 'onceki', w.onceki)}${neighbour(next, 'sonraki', w.sonraki)}</nav>
</article>`;
      const aside = `<aside class="bu-sayfada"><h2>${esc(w.bu_sayfada)}</h2><ul>${c.sections.map((s) => `<li><a href="#${s.id}">${esc(s.text)}</a></li>`).join('')}</ul></aside>`;
      writeFileSync(
        join(dir, 'index.html'),
        page({
          lang,
          title: `${c.title} · Corvak`,
          css: '../../../assets/kilavuz.css',
          toc: contentsPanel(lang, chapters, c, '../'),
          main,
          aside,
        }),
      );
    }
    diller[lang] = {
      durum: lang === 'tr' ? 'yayinda-kaynak' : 'yayinda',
      giris: `${lang}/guide/index.html`,
      bolumler: chapters.map((c) => ({ n: c.n, baslik: c.title, yol: `${lang}/guide/${slugOf(lang, c.n)}/index.html` })),
    };
  }

  const digest = createHash('sha256');
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]));
  for (const file of walk(here)
    .filter((f) => !f.includes('node_modules'))
    .sort()) {
    digest.update(relative(here, file));
    digest.update(readFileSync(file));
  }
  let commit = '0000000';
  try {
    commit = execFileSync('git', ['rev-parse', '--short=7', 'HEAD'], { cwd: here, encoding: 'utf8' }).trim().slice(0, 7);
  } catch {
    // not a git checkout: the digest still names the sources
  }
  const manifest = {
    paket: 'corvak-kilavuz-cevrimdisi',
    uretildi: new Date().toISOString(),
    kaynakCommit: commit,
    kaynak: 'ui/kilavuz',
    giris: 'index.html',
    diller: Object.fromEntries(LANGUAGES.map((l) => [l, diller[l]])),
    kaynakOzeti: digest.digest('hex'),
  };
  writeFileSync(join(out, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  try {
    build(process.argv[2]);
  } catch (error) {
    if (!(error instanceof GuideError)) throw error;
    console.error(error.message);
    process.exit(1);
  }
}
