import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesContext, type PageServices } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { CrashDialog, crashCopyText } from './CrashDialog';

setLanguage('en');
afterEach(cleanup);

const report = { tur: 'crash', surum: '0.9.1', macos_surumu: 'Debian 12', metin: 'JS Hatası: boom', gunluk_ozeti: 'index.js:1:2\nat x' };

function mount(answers: Record<string, () => Promise<unknown>>) {
  const invoke = vi.fn((command: string) => (answers[command] ?? (() => Promise.resolve(null)))());
  const kopyala = vi.fn(async () => {});
  const services = { invoke, kopyala, dinle: vi.fn() } as unknown as PageServices;
  const onKapat = vi.fn();
  render(
    <ServicesContext.Provider value={services}>
      <CrashDialog report={report} onKapat={onKapat} />
    </ServicesContext.Provider>,
  );
  return { invoke, kopyala, onKapat };
}

describe('the crash dialog', () => {
  it('dismissing deletes the report even when the delete fails, and closes', async () => {
    const { invoke, onKapat } = mount({ delete_crash_report: () => Promise.reject(new Error('gone')) });
    fireEvent.click(screen.getByRole('button', { name: "Don't send" }));
    expect(invoke).toHaveBeenCalledWith('delete_crash_report');
    expect(onKapat).toHaveBeenCalled();
  });

  it('a failed send keeps the dialog and says so; a good one sends, deletes and closes', async () => {
    const failing = mount({ send_feedback: () => Promise.reject(new Error('offline')) });
    fireEvent.click(screen.getByRole('button', { name: 'Send report' }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toContain('You can copy the report and send it later.');
    expect(failing.onKapat).not.toHaveBeenCalled();
    expect(failing.invoke).not.toHaveBeenCalledWith('delete_crash_report');
    cleanup();

    const good = mount({});
    fireEvent.click(screen.getByRole('button', { name: 'Send report' }));
    await waitFor(() => expect(good.onKapat).toHaveBeenCalled());
    expect(good.invoke.mock.calls.map((c) => c[0])).toEqual(['send_feedback', 'delete_crash_report']);
  });

  it('copies three labelled lines and the log summary', async () => {
    const { kopyala } = mount({});
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(kopyala).toHaveBeenCalledWith('Version: 0.9.1\nSystem version: Debian 12\nError: JS Hatası: boom\n\nindex.js:1:2\nat x');
    expect(crashCopyText({ surum: '1', macos_surumu: '2', metin: '3' })).toBe('Version: 1\nSystem version: 2\nError: 3');
  });
});
