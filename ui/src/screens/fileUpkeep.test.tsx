import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ServicesContext } from '../bridge/services';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { setLanguage } from '../i18n/i18n';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { noticeFacts, resetFacts } from '../notices/store';
import { FileUpkeepHost } from './FileUpkeep';
import { relinkMessage, runRelink } from './relink';

setLanguage('en');
afterEach(cleanup);
beforeEach(resetFacts);

const counts = (missing: number, relinked: number, zaten = 0) => ({
  missing,
  relinked,
  still_missing: missing - relinked,
  zaten_katalogda: zaten,
});

describe('the relink message', () => {
  it.each([
    [counts(3, 3), 'tamam', '3 clips found again.'],
    [counts(1, 1), 'tamam', '1 clip found again.'],
    [counts(3, 1), 'uyari', '1 clip found again; still missing: 2.'],
    [counts(4, 2), 'uyari', '2 clips found again; still missing: 2.'],
    [counts(3, 1, 2), 'uyari', '1 clip found again; still missing: 2.\n2 matching files already belong to other clips of the library.'],
    [
      counts(2, 0),
      'uyari',
      'None of the missing clips is in that folder.\nChoose the folder (or the disk) the clips were moved to; clips are recognised by their content, whatever their names.',
    ],
  ])('%j is told as %s', (c, tur, text) => expect(relinkMessage(c)).toEqual({ tur, text }));
});

describe('relinking from a notice', () => {
  it('asks for a folder, relinks it and sets the missing count', async () => {
    const calls: RecordedCalls = [];
    const services = recordingServices({ 'plugin:dialog|open': '/media/disk/moved', relink: counts(3, 3) }, calls);
    let relisted = 0;
    render(
      <ServicesContext.Provider value={services}>
        <FileUpkeepHost onRelist={() => relisted++} />
      </ServicesContext.Provider>,
    );
    resetFacts();
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'relink' } })));
    await waitFor(() => expect(noticeFacts().missingCount).toBe(0));
    expect(calls.map((c) => c.command)).toEqual(['plugin:dialog|open', 'relink']);
    expect(calls[1].args).toEqual({ folder: '/media/disk/moved' });
    expect(noticeFacts().report).toMatchObject({ anahtar: 'relink.done', veri: { count: 3 } });
    // the views are listed again with the relinked clips
    expect(relisted).toBe(1);
  });

  it('does nothing when the folder choice is cancelled, and shows a failure', async () => {
    const calls: RecordedCalls = [];
    expect(await runRelink(recordingServices({ 'plugin:dialog|open': null }, calls))).toEqual({ tur: 'vazgecildi' });
    expect(calls.map((c) => c.command)).toEqual(['plugin:dialog|open']);
    render(
      <ServicesContext.Provider
        value={recordingServices({ 'plugin:dialog|open': ['/x'], relink: new Error('poisoned lock: another task failed inside') })}
      >
        <FileUpkeepHost />
      </ServicesContext.Provider>,
    );
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'relink' } })));
    await waitFor(() => expect(noticeFacts().error).toBeTruthy());
    // the failure is shown as its own text
    expect(noticeFacts().error?.mesaj).toBe('poisoned lock: another task failed inside');
    expect(noticeFacts().missingCount).toBeUndefined();
  });
});

describe('the remaining-files dialog', () => {
  it('lists each kind with its count, size and samples', async () => {
    const report = {
      toplam: 3,
      bayt: 9,
      kumeler: [
        { tur: 'kamera_onizlemesi', adet: 2, bayt: 8, ornekler: ['A001.LRV', 'A001.THM'] },
        { tur: 'metadata', adet: 1, bayt: 1, ornekler: ['notes.TXT'] },
      ],
      okunamadi: true,
    };
    render(
      <ServicesContext.Provider value={recordingServices({ remaining_files: report })}>
        <FileUpkeepHost />
      </ServicesContext.Provider>,
    );
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'show_remaining' } })));
    await screen.findByText('3 files (9 B) of the scanned folders are not in the library:');
    expect(screen.getByText('A001.LRV · A001.THM')).toBeTruthy();
    expect(screen.getByText('Camera preview files')).toBeTruthy();
    expect(screen.getByText('Some folders could not be read, so the list is incomplete.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByText('Files not in the library')).toBeNull();
  });

  it('says so when nothing is left out, and shows a failure text', async () => {
    const { unmount } = render(
      <ServicesContext.Provider value={recordingServices({ remaining_files: { toplam: 0, bayt: 0, kumeler: [], okunamadi: false } })}>
        <FileUpkeepHost />
      </ServicesContext.Provider>,
    );
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'show_remaining' } })));
    await screen.findByText('Every file of the scanned folders is in the library.');
    unmount();
    render(
      <ServicesContext.Provider value={recordingServices({ remaining_files: new Error('database is locked') })}>
        <FileUpkeepHost />
      </ServicesContext.Provider>,
    );
    await act(async () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'show_remaining' } })));
    await waitFor(() => expect(document.querySelector('.kalan-dosyalar .hata-metni')?.textContent).toBeTruthy());
    expect(screen.queryByText('Looking through the scanned folders…')).toBeNull();
  });
});

describe('the capability notices', () => {
  it('come from the report rows', async () => {
    const { capabilityFailures } = await import('../notices/NoticeArea');
    const { deriveInputs } = await import('../notices/sources');
    const rows = capabilityFailures([
      { neden: 'arac_yok', adet: 2, kalici: false, ornekler: ['a.mov', 'b.mov'] },
      { neden: 'atlas_dusdu', adet: 4, kalici: true, ornekler: [] },
      { neden: 'bos_dosya', adet: 1, kalici: true, ornekler: ['c.mov'] },
      { adet: 3 },
    ]);
    const inputs = deriveInputs({ capabilityFailures: rows });
    expect(inputs.map((i) => [i.kaynak, i.seviye, i.anahtar, i.eylem, i.imza])).toEqual([
      ['yetenek-arac_yok', 'eksik', 'dusen.tool_missing', 'setup_open', 'arac_yok:2'],
      ['yetenek-bos_dosya', 'bilgi', 'dusen.empty_file', undefined, 'bos_dosya:1'],
    ]);
    expect(inputs[0].veri).toEqual({ count: 2, ayrinti: 'a.mov b.mov' });
    expect(capabilityFailures('nonsense')).toEqual([]);
  });
});
