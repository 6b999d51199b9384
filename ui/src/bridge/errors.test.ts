import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage, translate } from '../i18n/i18n';
import { errorMessage, isQueueCancelled, normalizeError } from './errors';

beforeEach(() => {
  initLanguage({ getItem: () => 'en' }, 'en');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('normalizeError', () => {
  it.each([
    [
      'structured with params',
      'corvak:error:{"key":"error.backend.unknown_search_field","params":{"field":"x"}}',
      { key: 'error.backend.unknown_search_field', params: { field: 'x' } },
    ],
    ['structured without params', new Error('corvak:error:{"key":"error.backend.disk_full"}'), { key: 'error.backend.disk_full' }],
    ['invalid JSON after the prefix', 'corvak:error:{nope', { key: 'error.unknown' }],
    ['a key no dictionary knows', 'corvak:error:{"key":"error.backend.made_up"}', { key: 'error.unknown' }],
    ['a key that is not a text', 'corvak:error:{"key":5}', { key: 'error.unknown' }],
    [
      'params given as a text are dropped',
      'corvak:error:{"key":"error.backend.unknown_search_field","params":"x"}',
      { key: 'error.backend.unknown_search_field' },
    ],
    ['catalogue full, any case', 'Error: DATABASE OR DISK IS FULL', { key: 'error.backend.catalog_disk_full' }],
    ['catalogue read-only', 'attempt to write a readonly database', { key: 'error.backend.catalog_readonly' }],
    ['the bare source word', 'kaynak_bulunamadi', { key: 'preview.source_missing' }],
    ['the source word after a colon', 'x: kaynak_bulunamadi', { key: 'preview.source_missing' }],
    ['the source word followed by more', 'x: kaynak_bulunamadi.', { key: 'error.unknown' }],
    ['the source word inside words', 'kaynak_bulunamadi sonra', { key: 'error.unknown' }],
    ['a plain object with a message', { message: 'database or disk is full' }, { key: 'error.backend.catalog_disk_full' }],
    ['anything else', 42, { key: 'error.unknown' }],
  ])('%s', (_name, failure, expected) => {
    expect(normalizeError(failure)).toEqual(expected);
  });

  it('logs unmapped failures to the console', () => {
    normalizeError('corvak:error:{nope');
    expect(console.warn).toHaveBeenCalledWith('[backend] Unmapped error', 'corvak:error:{nope');
  });

  it('keeps placeholders visible when params were dropped', () => {
    expect(errorMessage('corvak:error:{"key":"error.backend.unknown_search_field","params":"x"}')).toBe(
      "The search uses a field Corvak doesn't know: {field}.",
    );
  });

  it('with a context, names the operation and gives every occurrence its own id', () => {
    const a = normalizeError('boom', { operation: 'import' });
    const b = normalizeError('boom', { operation: 'import' });
    expect(a.key).toBe('notifications.error.import');
    expect(translate(a.key)).toBe("The import couldn't be started.");
    expect(a.eventId).toMatch(/:notifications\.error\.import:\{\}$/);
    expect(a.eventId).not.toBe(b.eventId);
    const given = normalizeError('corvak:error:{"key":"error.backend.unknown_search_field","params":{"field":"x"}}', {
      operation: 'search',
      eventId: 'e1',
    });
    expect(given).toEqual({
      key: 'error.backend.unknown_search_field',
      params: { field: 'x' },
      eventId: 'e1:error.backend.unknown_search_field:{"field":"x"}',
    });
  });

  it('recognises a cancelled queue', () => {
    expect(isQueueCancelled(normalizeError('corvak:error:{"key":"error.backend.queue_cancelled"}'))).toBe(true);
    expect(isQueueCancelled(normalizeError('other'))).toBe(false);
  });
});
