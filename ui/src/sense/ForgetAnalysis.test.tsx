import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesContext, type PageServices } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { ForgetAnalysisRow } from './ForgetAnalysis';

setLanguage('en');
afterEach(cleanup);

function mount(answer: () => Promise<unknown>) {
  const invoke = vi.fn(() => answer());
  const services = { invoke, kopyala: vi.fn(), dinle: vi.fn() } as unknown as PageServices;
  render(
    <ServicesContext.Provider value={services}>
      <ForgetAnalysisRow />
    </ServicesContext.Provider>,
  );
  return invoke;
}

describe('forgetting what the analysis learned', () => {
  it('asks first, then deletes and says how many results went', async () => {
    const invoke = mount(() => Promise.resolve(42));
    fireEvent.click(screen.getByRole('button', { name: 'Delete analysis results' }));
    expect(invoke).not.toHaveBeenCalled();
    expect(screen.getByRole('alertdialog').textContent).toContain('Delete what the analysis learned?');
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete analysis results' }).at(-1)!);
    expect((await screen.findByRole('status')).textContent).toBe(
      '42 analysis results deleted. The analysis is paused; resume it in Activity.',
    );
    expect(invoke.mock.calls).toEqual([['sense_temizle']]);
  });

  it('a cancelled question sends nothing, a refusal is shown', async () => {
    const invoke = mount(() => Promise.reject('Analiz duraklatılamadı'));
    fireEvent.click(screen.getByRole('button', { name: 'Delete analysis results' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(invoke).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Delete analysis results' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete analysis results' }).at(-1)!);
    expect((await screen.findByRole('alert')).textContent).toContain('Analiz duraklatılamadı');
  });
});
