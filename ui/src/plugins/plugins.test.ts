import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '../bridge/errors';
import { setLanguage } from '../i18n/i18n';
import { downloadProgress, entryName, percent, readCatalog, readModels, switchCall, type CatalogEntry } from './catalog';
import { downloadIdOf, parseDownloadId } from './downloadId';

beforeEach(() => {
  setLanguage('tr');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => setLanguage('en'));

describe('download ids', () => {
  it.each([
    ['plugin:demo:a:b', { plugin: 'demo', option: 'a:b' }],
    ['plugin:demo:large', { plugin: 'demo', option: 'large' }],
    ['speech', null],
    ['e5', null],
    ['plugin:', null],
    ['plugin:demo', null],
    ['plugin:demo:', null],
    ['plugin::x', null],
    ['Plugin:demo:x', null],
  ])('%s', (id, expected) => {
    expect(parseDownloadId(id)).toEqual(expected);
  });

  it('reads back what it forms, colons in the option included', () => {
    expect(parseDownloadId(downloadIdOf('demo', 'q4:k'))).toEqual({ plugin: 'demo', option: 'q4:k' });
  });
});

const entry = (id: string, kind: 'builtin' | 'external' = 'builtin') =>
  readCatalog([{ id, name: id, kind, enabled: true }])[0] as CatalogEntry;

describe('the switch of a row', () => {
  it.each([
    ['speech', true, { command: 'set_sense_enabled', args: { on: true } }],
    ['visual', false, { command: 'set_sense_enabled', args: { on: false } }],
    ['text', false, { command: 'set_sense_enabled', args: { on: false } }],
    ['recall', false, { command: 'set_plugin_enabled', args: { id: 'recall', on: false } }],
    ['proof', true, { command: 'set_plugin_enabled', args: { id: 'proof', on: true } }],
    ['go', true, null],
  ])('%s turned %s', (id, on, expected) => {
    expect(switchCall(entry(id), on)).toEqual(expected);
  });

  it('is absent for an installed plugin', () => {
    expect(switchCall(entry('demo', 'external'), true)).toBeNull();
  });
});

describe('the catalogue answer', () => {
  it('keeps the order, names built-ins by key and installed plugins as they stand', () => {
    const rows = readCatalog([
      {
        id: 'speech',
        name: 'plugin.speech.name',
        kind: 'builtin',
        enables: ['search_speech'],
        enabled: false,
        model_status: 'missing',
        download_mb: 1750,
      },
      {
        id: 'demo',
        name: '<b>Demo</b>',
        version: '1.2',
        kind: 'external',
        enables: ['x'],
        enabled: true,
        author: 'Ada',
        model_status: 'weird',
        reason: 'Model indiriliyor.',
      },
      { name: 'no id' },
      'junk',
    ]);
    expect(rows.map((r) => [r.id, entryName(r), r.modelStatus])).toEqual([
      ['speech', 'Konuşma', 'missing'],
      ['demo', '<b>Demo</b>', 'none'],
    ]);
    expect(rows[0].downloadMb).toBe(1750);
    expect(rows[1]).toMatchObject({ version: '1.2', author: 'Ada', reason: 'Model indiriliyor.', downloadMb: undefined });
  });

  it('reads model rows and drops rows without an id', () => {
    expect(
      readModels([
        { id: 'a', label: 'A', size_mb: 900, ram_gb: 4, does: ['tags'], installed: true, selected: false, downloadable: true },
        { label: 'x' },
      ]),
    ).toEqual([{ id: 'a', label: 'A', sizeMb: 900, ramGb: 4, does: ['tags'], installed: true, selected: false, downloadable: true }]);
  });
});

describe('download progress of one plugin', () => {
  it.each([
    [
      'its own download',
      { phase: 'model_download', current: 'plugin:demo:a:b', done: 50, total: 200 },
      { option: 'a:b', done: 50, total: 200 },
    ],
    ['another plugin', { phase: 'model_download', current: 'plugin:other:a', done: 1, total: 2 }, null],
    ['a built-in download', { phase: 'model_download', current: 'speech', done: 1, total: 2 }, null],
    ['another kind', { phase: 'thumbs', current: 'plugin:demo:a', done: 1, total: 2 }, null],
    ['no counts yet', { phase: 'model_download', current: 'plugin:demo:a' }, { option: 'a', done: 0, total: 0 }],
    ['not an object', null, null],
  ])('%s', (_name, payload, expected) => {
    expect(downloadProgress(payload, 'demo')).toEqual(expected);
  });

  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [100, 100, 100],
    [120, 100, 100],
  ])('%i of %i is %i %%', (done, total, expected) => {
    expect(percent({ option: 'a', done, total })).toBe(expected);
  });
});

describe('plugin failures as shown', () => {
  it.each([
    ['a structured key', 'corvak:error:{"key":"error.plugin.unknown"}', 'Eklenti başarısız oldu.'],
    ['a backend key', new Error('corvak:error:{"key":"error.backend.plugin_folder_missing"}'), 'Eklentinin klasörü yok.'],
    ['a plain Turkish text', 'Eklenti kurulu değil.', 'Eklenti kurulu değil.'],
    ['a plain text in an error', new Error('Bu eklentide öyle bir model yok.'), 'Bu eklentide öyle bir model yok.'],
  ])('%s', (_name, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });
});
