import { beforeEach, describe, expect, it } from 'vitest';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { setLanguage } from '../i18n/i18n';
import { noticeFacts, resetFacts } from '../notices/store';
import { removeFromLibrary, revealClip } from './clipActions';

setLanguage('en');
beforeEach(resetFacts);

describe('removal from the library', () => {
  it('tells how many clips left, offers to undo their group and reloads', async () => {
    const calls: RecordedCalls = [];
    const offers: unknown[] = [];
    const onOffer = (e: Event) => offers.push((e as CustomEvent).detail);
    window.addEventListener('corvak:geri-al-teklifi', onOffer);
    let reloads = 0;
    await removeFromLibrary(recordingServices({ kutuphaneden_cikar: { ids: [3, 1], grup: 7 } }, calls), [3, 1, 3], () => reloads++);
    window.removeEventListener('corvak:geri-al-teklifi', onOffer);
    expect(calls).toEqual([{ command: 'kutuphaneden_cikar', args: { ids: [3, 1, 3] } }]);
    expect(noticeFacts().report).toMatchObject({ anahtar: 'removal.done', veri: { count: 2 }, undoGroup: 7 });
    expect(offers).toEqual([7]);
    expect(reloads).toBe(1);
  });

  it.each([
    ['nothing removed', { ids: [], grup: 0 }],
    ['a failure', new Error('poisoned lock: another task failed inside')],
  ])('%s raises no report', async (_name, answer) => {
    let reloads = 0;
    await removeFromLibrary(recordingServices({ kutuphaneden_cikar: answer }, []), [5], () => reloads++);
    expect(noticeFacts().report).toBeUndefined();
    expect(reloads).toBe(1);
  });
});

describe('showing a clip in its folder', () => {
  it.each([
    ['corvak:error:{"key":"error.backend.file_missing"}', 'error.backend.file_missing'],
    ['corvak:error:{"key":"error.backend.dosya_bulunamadi"}', 'error.backend.dosya_bulunamadi'],
    ['corvak:error:{"key":"error.backend.dosya_izin_yok"}', 'error.backend.dosya_izin_yok'],
  ])('a failure %s is told by its key', async (text, key) => {
    const calls: RecordedCalls = [];
    await revealClip(recordingServices({ reveal_in_folder: new Error(text) }, calls), { id: 1, path: '/media/u/CARD/A.mov' });
    expect(calls).toEqual([{ command: 'reveal_in_folder', args: { path: '/media/u/CARD/A.mov' } }]);
    expect(noticeFacts().error?.failure.key).toBe(key);
  });

  it('asks nothing for a row without a path', async () => {
    const calls: RecordedCalls = [];
    await revealClip(recordingServices({}, calls), { id: 1 });
    expect(calls).toEqual([]);
  });
});
