import { afterEach, describe, expect, it } from 'vitest';
import { noticeFacts, raiseReport, resetFacts, updateFacts } from './store';

describe('the reports handed to the center', () => {
  afterEach(() => resetFacts());

  it('keeps a report raised while another is still unsaved, and hands it on once the first is saved', () => {
    raiseReport({ eventId: 'a', anahtar: 'closing.trash_skipped' });
    raiseReport({ eventId: 'b', anahtar: 'export.result.left' });
    raiseReport({ eventId: 'c', anahtar: 'export.result.done' });
    expect(noticeFacts().report?.eventId).toBe('a');
    updateFacts({ report: null });
    expect(noticeFacts().report?.eventId).toBe('b');
    updateFacts({ report: null });
    expect(noticeFacts().report?.eventId).toBe('c');
    updateFacts({ report: null });
    expect(noticeFacts().report).toBeNull();
  });

  it('puts a report in the slot at once when none is waiting', () => {
    raiseReport({ eventId: 'a' });
    expect(noticeFacts().report?.eventId).toBe('a');
  });
});
