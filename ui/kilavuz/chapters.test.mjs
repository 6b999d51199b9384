// @vitest-environment node
// The chapters' outline in every language: each chapter has every section of
// its outline as a heading, translations keep the English order (their ids are
// taken by position) and are not the English text.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { LANGUAGES, chapterFile, normalize, parseChapter, readChapter } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const meta = JSON.parse(readFileSync(join(here, 'chapters.json'), 'utf8'));

// Every chapter's sections, in order, as the English guide titles them.
const OUTLINE = [
  [
    'Get started',
    'Screen layout',
    'Toolbar',
    'Search and decision counters',
    'The strip on the left',
    'Three ways to view your clips',
    'Bottom bar',
    'Open a clip in a larger view',
  ],
  [
    'Choose how to import',
    'Choose your source and folders',
    'Which videos can you add?',
    'Add videos where they are',
    'Copy to disk first',
    'Get videos from your phone',
    'Follow the transfer',
    'If a transfer gets interrupted',
    'Watch a folder',
    'If you run into a problem',
  ],
  [
    'Three different views',
    'Cull in Lens view',
    'Review and cull clips in List view',
    'Move between clips',
    'Create your first folder',
    'Put the same clip in more than one folder',
    'Organize your folders',
    'Put undecided clips on hold',
    'Mark clips you won’t use',
    'How decisions and folders affect each other',
    'Clear or undo a decision',
    'Apply the same action to multiple clips',
  ],
  [
    'Open and review a video',
    'Waveform and review warnings',
    'Preview your video with a LUT',
    'Check the framing',
    'Save a frame from the video',
    'Mark the start and end of a scene',
    'Name and add notes to scenes',
    'Name a clip and add notes',
    'Add tags and sort clips into folders',
    'Find a moment from the transcript',
    'Export a transcript',
    'Check a clip’s recording details',
    'If a clip won’t play',
  ],
  [
    'Search',
    'Certain and possible results',
    'Narrow or exclude search results',
    'Quick filters',
    'Review cleanup candidates',
    'All filters',
    'Camera, date, location, and source',
    'Return to marked clips',
    'Search within a clip',
    'Find other takes and similar scenes',
    'Save a search',
    'Clear a search',
  ],
  [
    'Which comparison should I use?',
    'Open a comparison with V',
    'Decide in Duel',
    'Find exact duplicates',
    'Review duplicate differences and decide',
  ],
  [
    'Create a list',
    'Place clips in slots',
    'Place multiple clips',
    'Edit clips and the list',
    'How culling decisions affect a list',
    'Switch between lists, close, or delete one',
    'Export a shot list',
    'Send a list to an editing app',
  ],
  [
    'Choose clips to export',
    'Choose what happens to rejected clips',
    'Choose a destination and file operation',
    'Set up the project folder and output layout',
    'Set file names and presets',
    'Copy to a second disk',
    'Prepare a project for an editing app',
    'Start and track the transfer',
    'Check the result and delivered clips',
  ],
  // The Linux product moves a library to another computer, not to another Mac.
  [
    'What’s in a library backup?',
    'Open your backups and create a new one',
    'Back up your library to a file',
    'Automatic backups and retention',
    'Restore a backup',
    'Return to an earlier version and delete backups',
    'Find a backup made before a reset',
    'Move to another computer',
    'Relink your videos',
  ],
  [
    'Name your cameras',
    'Edit and merge camera names',
    'Correct a camera’s clock',
    'Review recording details',
    'Work with your sources',
    'Rescan a source or remove it from the list',
    'Check and safely eject your disks',
    'Access clips on disconnected disks',
  ],
  [
    'See what’s happening in Activity',
    'Pause, resume or stop a job',
    'Pick up an unfinished job',
    'Use Notifications',
    'Sense, Recall and Link',
    'How Sense looks through your videos',
    'When Sense can’t review a clip',
    'Choose the languages spoken in your videos',
    'Delete what Sense has learned',
    'Use Link to import phone videos and prepare a project for your editing app',
    'Bring back earlier decisions with Recall',
  ],
  [
    'Local processing and privacy',
    'Open Settings',
    'Appearance and language',
    'Playback settings',
    'Sense settings',
    'Storage and cleanup',
    'Reset to factory settings',
    'Manage updates',
    'Manage Alpha measurement',
    'Other settings',
  ],
  [
    'General commands',
    'Navigate and select in the library',
    'Culling, folders, and clip details',
    'Preview, playback, and scenes',
    'Similar takes and comparisons',
    'Search and filters',
    'During import and export',
    'Undo, Esc, and text fields',
  ],
  [
    'Phone doesn’t appear or videos are missing',
    'Disk or folder can’t be read',
    'Disk won’t eject',
    'Video won’t open or can’t be found',
    'Cover or preview is missing',
    'Search doesn’t find the clip I expected',
    'No transcript or subtitles',
    'I can’t find a clip I added to a folder',
    'Transfer stopped or is waiting for a disk',
    'Export won’t start',
    'The export doesn’t look right',
    'Something is missing from the editing project',
    'Videos won’t open after restoring a backup',
    'Library couldn’t be opened',
    'Corvak closed unexpectedly',
    'A shortcut doesn’t do what I expected',
    'Get support',
  ],
  [
    'Remove a clip from your library',
    'Move rejected videos to the Trash',
    'Choose what happens to rejected clips when you export',
    'Keep a memory copy',
    'Reset your library',
    'Restore factory settings',
  ],
  [
    'Check the copy results',
    'Keep the ASC MHL record',
    'Resume an interrupted transfer',
    'Back up to a second disk',
    'Know when source videos move',
    'Keep separate video and library backups',
  ],
];
const SUB_SECTIONS = { 13: ['Timeline and frame selection'] };

const present = readdirSync(join(here, 'src')).filter((l) => LANGUAGES.includes(l));
const read = (lang, n) => readFileSync(chapterFile(lang, n), 'utf8');
const english = OUTLINE.map((_, i) => readChapter('en', 'en', i + 1));
const words = (text) => text.split(/\s+/).filter(Boolean).length;
// Paragraphs as a reader sees them, without the headings and the link targets.
const paragraphs = (text) =>
  text
    .split(/\n\s*\n/)
    .map((p) => p.replace(/\]\([^)]*\)/g, ']').trim())
    .filter((p) => p && !p.startsWith('#'));

describe('the guide chapters', () => {
  it('every language present has all 16 chapter files and reads them from its own folder', () => {
    expect(present).toEqual(expect.arrayContaining(['tr', 'en']));
    for (const lang of present) {
      for (let n = 1; n <= 16; n++) expect(existsSync(chapterFile(lang, n)), `${lang}/${n}`).toBe(true);
      expect(meta.diller[lang].kaynak, lang).toBe(lang);
    }
  });

  it('the English chapters have every section of the outline as a heading, in order', () => {
    english.forEach((c, i) => {
      expect(
        c.sections.map((s) => s.text),
        `chapter ${i + 1}`,
      ).toEqual(OUTLINE[i]);
      expect(
        c.subsections.map((s) => s.text),
        `chapter ${i + 1}`,
      ).toEqual(SUB_SECTIONS[i + 1] ?? []);
    });
    expect(english[12].body.indexOf('### ')).toBeGreaterThan(english[12].body.indexOf(`## ${OUTLINE[12][3]}`));
    expect(english[12].body.indexOf('### ')).toBeLessThan(english[12].body.indexOf(`## ${OUTLINE[12][4]}`));
  });

  it.each(present.filter((l) => l !== 'en'))(
    '%s: a heading for each section, in the English order, with the ids of the English sections',
    (lang) => {
      for (let n = 1; n <= 16; n++) {
        const c = readChapter(lang, lang, n, { english: lang === 'tr' ? null : english[n - 1] });
        expect(c.sections.length, `${lang}/${n}`).toBe(OUTLINE[n - 1].length);
        expect(c.subsections.length, `${lang}/${n}`).toBe((SUB_SECTIONS[n] ?? []).length);
        expect(new Set(c.sections.map((s) => s.id)).size, `${lang}/${n}: ids repeat`).toBe(c.sections.length);
        expect(c.sections.every((s) => s.text.length > 0)).toBe(true);
      }
    },
  );

  it.each(present.filter((l) => l !== 'en'))('%s: no chapter is the English text', (lang) => {
    for (let n = 1; n <= 16; n++) {
      const own = parseChapter(read(lang, n), `${lang}/${n}`);
      const en = english[n - 1];
      expect(own.title, `${lang}/${n}`).not.toBe(en.title);
      const englishParagraphs = new Set(paragraphs(en.body).map(normalize));
      const mine = paragraphs(own.body);
      const copied = mine.filter((p) => englishParagraphs.has(normalize(p)));
      expect(copied.length, `${lang}/${n}: paragraphs copied from English`).toBeLessThanOrEqual(Math.floor(mine.length / 5));
      const sameHeadings = own.sections.filter((s, i) => s.text === en.sections[i].text);
      expect(sameHeadings.length, `${lang}/${n}: English headings`).toBeLessThanOrEqual(1);
    }
  });

  it('the English guide explains each section in some depth', () => {
    let total = 0;
    for (let n = 1; n <= 16; n++) total += words(read('en', n));
    const sections = OUTLINE.flat().length + 1;
    expect(total / sections).toBeGreaterThanOrEqual(60);
  });
});
