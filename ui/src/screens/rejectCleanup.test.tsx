import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ServicesContext } from '../bridge/services';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { setLanguage } from '../i18n/i18n';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { noticeFacts, resetFacts } from '../notices/store';
import { FileUpkeepHost } from './FileUpkeep';
import { cleanupLayout, movedMessage, normalizeCleanupPreview } from './rejectCleanup';

setLanguage('en');
afterEach(cleanup);
beforeEach(resetFacts);

const preview = (p: Record<string, unknown>) =>
  normalizeCleanupPreview({
    count: 0,
    bytes: 0,
    protected: 0,
    never_exported: 0,
    proxy_only: 0,
    kartta: 0,
    takili_degil: 0,
    takili_olmayan_birimler: [],
    bulutlar: [],
    ...p,
  });
const MB = 1_000_000;

describe('the clean-up layout', () => {
  it.each([
    [
      'nothing blocked',
      { count: 3, bytes: 3 * MB },
      {
        title: 'Move rejected clips to the trash',
        explanation: `3 rejected clips (3 MB) will be moved to the trash and taken out of the library. You can restore them from the trash.`,
        warnings: [],
        blocked: [],
        cancel: 'Cancel',
        confirm: 'Move to the trash',
      },
    ],
    [
      'partly blocked, never exported',
      { count: 2, bytes: 2 * MB, protected: 1, kartta: 1, takili_degil: 3, never_exported: 2, takili_olmayan_birimler: ['CARD'] },
      {
        title: 'Move rejected clips to the trash',
        explanation: '2 of 7 rejected clips (2 MB) can be moved to the trash now; the others stay where they are.',
        warnings: ['2 of them were never exported.'],
        blocked: [
          '1 clip is on a memory card without a trash; delete it on the camera or in the file manager.',
          '3 clips are on a disk that is not connected.',
          '1 clip belongs to a collection and stays protected.',
        ],
        cancel: 'Cancel',
        confirm: 'Move 2 to the trash',
      },
    ],
    [
      'count 0 with everything blocked',
      { count: 0, protected: 2 },
      {
        title: 'No rejected clip can go to the trash now',
        explanation: null,
        warnings: [],
        blocked: ['2 clips belong to a collection and stay protected.'],
        cancel: 'Close',
        confirm: null,
      },
    ],
    [
      'clouds, one warning each',
      { count: 1, bytes: 10, bulutlar: ['icloud', 'diger'] },
      {
        title: 'Move rejected clips to the trash',
        explanation: '1 rejected clip (10 B) will be moved to the trash and taken out of the library. You can restore it from the trash.',
        warnings: [
          'Deleting clips in iCloud Drive removes them from every device on that account; they stay in Recently Deleted for 30 days.',
          "Deleting clips in cloud storage removes them from every device on that account; you can restore them from the service's trash.",
        ],
        blocked: [],
        cancel: 'Cancel',
        confirm: 'Move to the trash',
      },
    ],
  ])('%s', (_name, p, layout) => expect(cleanupLayout(preview(p))).toEqual(layout));

  it.each([
    [
      { done: 3, bytes: 2048, failed: 0, changed: 0, paylasilan: 0, takili_degil: 0, kartta: 0, korunan: 0 },
      { key: 'cleanup.moved', values: { count: 3, size: '2 KB' } },
    ],
    [
      { done: 1, bytes: 10, failed: 1, changed: 1, paylasilan: 1, takili_degil: 1, kartta: 1, korunan: 1 },
      { key: 'cleanup.moved_partial', values: { count: 1, left: 6 } },
    ],
  ])('a move answered %j is told as %j', (summary, told) => expect(movedMessage(summary)).toEqual(told));
});

describe('the clean-up dialog', () => {
  it('previews with both commands and moves exactly the previewed ids', async () => {
    const calls: RecordedCalls = [];
    let relisted = 0;
    render(
      <ServicesContext.Provider
        value={recordingServices(
          {
            cleanup_preview: {
              count: 2,
              bytes: 4096,
              protected: 1,
              never_exported: 0,
              proxy_only: 0,
              kartta: 0,
              takili_degil: 0,
              takili_olmayan_birimler: [],
              bulutlar: [],
            },
            cleanup_candidate_ids: [12, 11],
            rejects_move_to_trash: {
              done: 2,
              bytes: 4096,
              failed: 0,
              changed: 0,
              paylasilan: 0,
              takili_degil: 0,
              kartta: 0,
              korunan: 0,
              teslimde: 0,
            },
          },
          calls,
        )}
      >
        <FileUpkeepHost onRelist={() => relisted++} />
      </ServicesContext.Provider>,
    );
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'cleanup' } })));
    fireEvent.click(await screen.findByRole('button', { name: 'Move 2 to the trash' }));
    await waitFor(() => expect(noticeFacts().report).toMatchObject({ anahtar: 'cleanup.moved', veri: { count: 2, size: '4.1 KB' } }));
    expect(calls).toEqual([
      { command: 'cleanup_preview', args: undefined },
      { command: 'cleanup_candidate_ids', args: { scopes: ['reject'] } },
      { command: 'rejects_move_to_trash', args: { scopes: ['reject'], ids: [12, 11] } },
    ]);
    expect(relisted).toBe(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows a failed preview as its text and offers nothing to move', async () => {
    render(
      <ServicesContext.Provider
        value={recordingServices(
          { cleanup_preview: new Error('poisoned lock: another task failed inside'), cleanup_candidate_ids: [] },
          [],
        )}
      >
        <FileUpkeepHost />
      </ServicesContext.Provider>,
    );
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'cleanup' } })));
    expect((await screen.findByRole('alert')).textContent).toBe('poisoned lock: another task failed inside');
    expect(screen.queryByRole('button', { name: /trash/ })).toBeNull();
  });
});
