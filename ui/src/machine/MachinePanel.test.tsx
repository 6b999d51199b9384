import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptySnapshot, type MachineSnapshot } from '../bridge/machine';
import { ServicesContext, type PageServices } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { MachineEntry } from './MachinePanel';

setLanguage('en');
afterEach(cleanup);

function services(halfDone: unknown[] = []) {
  const invoke = vi.fn(async (command: string) => (command === 'yarim_aktarimlar' ? halfDone : null));
  const dinle = () => Object.assign(() => {}, { hazir: Promise.resolve(true) });
  return { invoke, kopyala: vi.fn(), dinle } as unknown as PageServices & { invoke: typeof invoke };
}

function mount(snapshot: MachineSnapshot, s = services()) {
  const view = render(
    <ServicesContext.Provider value={s}>
      <MachineEntry snapshot={snapshot} />
    </ServicesContext.Provider>,
  );
  const rerender = (next: MachineSnapshot) =>
    view.rerender(
      <ServicesContext.Provider value={s}>
        <MachineEntry snapshot={next} />
      </ServicesContext.Provider>,
    );
  return { s, rerender };
}

const sense = (hal: string): MachineSnapshot => ({
  ...emptySnapshot(),
  satirlar: [{ id: 0, tur: 'sense', ad: '', hal, biten: 3, toplam: 12, birim: 'klip' }],
});

describe('the machine panel', () => {
  it('pausing scene sense sends its pause, and the next snapshot offers Resume', async () => {
    const { s, rerender } = mount(sense('calisiyor'));
    fireEvent.click(screen.getByRole('button', { name: 'Activity' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pause' })));
    expect(s.invoke).toHaveBeenCalledWith('set_background_job_paused', { job: 'sense', paused: true });
    rerender(sense('duraklatildi'));
    expect(screen.getByRole('button', { name: 'Resume' })).toBeTruthy();
    expect(screen.getByText('3 of 12 clips')).toBeTruthy();
  });

  it('a button outside the allow-list is never called, and a second press waits for the first', async () => {
    let release!: () => void;
    const s = services();
    s.invoke.mockImplementation(async (command: string) => {
      if (command === 'makine_duraklat') await new Promise<void>((r) => (release = r));
      return null;
    });
    const snapshot: MachineSnapshot = {
      ...emptySnapshot(),
      isler: [
        {
          id: 5,
          tur: 'diske_alma',
          ad: 'A001',
          eylemler: [
            { ad: 'duraklat', komut: 'makine_duraklat', args: { duraklat: true, id: 5 } },
            { ad: 'birak', komut: 'aktarma_birak', args: { id: 5 } },
            { ad: 'format', komut: 'format_disk', args: {} },
          ],
        },
      ],
      satirlar: [{ id: 5, tur: 'diske_alma', ad: 'A001', hal: 'calisiyor', biten: 10, toplam: 1000, birim: 'yuzde' }],
    };
    mount(snapshot, s);
    fireEvent.click(screen.getByRole('button', { name: 'Activity' }));
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    fireEvent.click(screen.getByText('format', { exact: true }));
    await act(async () => release());
    fireEvent.click(screen.getByText('format', { exact: true }));
    const commands = s.invoke.mock.calls.map((c) => c[0]).filter((c) => c !== 'yarim_aktarimlar');
    expect(commands).toEqual(['makine_duraklat']);
  });

  it('a finished quiet-work line goes once the panel was opened and closed', () => {
    const { rerender } = mount({ ...emptySnapshot(), sessiz: { calisiyor: true, bitti: false } });
    const entry = () => screen.queryByRole('button', { name: 'Activity' });
    rerender({ ...emptySnapshot(), sessiz: { calisiyor: false, bitti: true } });
    fireEvent.click(entry()!);
    expect(screen.getByText('Background reading is done.')).toBeTruthy();
    fireEvent.click(entry()!);
    expect(entry()).toBeNull();
    rerender({ ...emptySnapshot(), sessiz: { calisiyor: true, bitti: false } });
    expect(entry()).toBeTruthy();
  });

  it('draws half-done transfers read from their command', async () => {
    mount(
      emptySnapshot(),
      services([{ id: 9, komut: 'offload', kaynak: 'CARD_B', hedef: '/mnt/x', biten: 1, toplam: 4, engel: 'disk full' }]),
    );
    await screen.findByRole('button', { name: 'Activity' });
    fireEvent.click(screen.getByRole('button', { name: 'Activity' }));
    expect(screen.getByText('Offload · CARD_B → x')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Continue' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Discard' })).toBeTruthy();
  });
});
