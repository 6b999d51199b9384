import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesContext, type PageServices } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { CleanupPanel, FactoryResetRow } from '../app/ResetPanel';
import { FeedbackForm, feedbackText } from './Feedback';

setLanguage('en');
afterEach(cleanup);

function mount(node: React.ReactNode, answers: Record<string, (args?: unknown) => Promise<unknown>> = {}) {
  const invoke = vi.fn((command: string, args?: unknown) => (answers[command] ?? (() => Promise.resolve(null)))(args));
  const services = { invoke, kopyala: vi.fn(), dinle: vi.fn() } as unknown as PageServices;
  render(<ServicesContext.Provider value={services}>{node}</ServicesContext.Provider>);
  return invoke;
}
const sentPayload = (invoke: ReturnType<typeof vi.fn>) =>
  (invoke.mock.calls.find((c) => c[0] === 'send_feedback')?.[1] as { payload: Record<string, string> }).payload;

describe('the feedback form', () => {
  it('joins title and description behind the topic', () => {
    const cases: [Parameters<typeof feedbackText>, string][] = [
      [['hata', ' Title ', ' Description '], '[hata] Title\n\nDescription'],
      [['oneri', '', 'Only text'], '[oneri] Only text'],
      [['', 'Only title', ''], 'Only title'],
      [['soru', '', ''], '[soru]'],
    ];
    for (const [args, want] of cases) expect(feedbackText(...args)).toBe(want);
  });

  it('an empty form without logs says so and sends nothing', async () => {
    const invoke = mount(<FeedbackForm onKapat={() => {}} />);
    fireEvent.click(screen.getByLabelText('Include recent log lines'));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Write a title or a description first.');
    expect(invoke).not.toHaveBeenCalledWith('send_feedback', expect.anything());
  });

  it('sends the bug topic with the log excerpt, or an empty excerpt with logs off', async () => {
    const invoke = mount(<FeedbackForm onKapat={() => {}} />, { read_log: () => Promise.resolve('satır 1\nsatır 2') });
    await screen.findByText(/satır 1/);
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Title' } });
    fireEvent.change(screen.getByLabelText('Description'), { target: { value: 'Description' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('Your report was sent.');
    expect(sentPayload(invoke)).toEqual({
      tur: 'feedback',
      metin: '[hata] Title\n\nDescription',
      surum: '',
      macos_surumu: '',
      gunluk_ozeti: 'satır 1\nsatır 2',
    });
    cleanup();

    const quiet = mount(<FeedbackForm onKapat={() => {}} />, { read_log: () => Promise.resolve('gizli') });
    fireEvent.click(screen.getByLabelText('Include recent log lines'));
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'T' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('Your report was sent.');
    expect(sentPayload(quiet).gunluk_ozeti).toBe('');
  });

  it('a failed send shows the translated error and stays open', async () => {
    mount(<FeedbackForm onKapat={() => {}} />, {
      send_feedback: () => Promise.reject('corvak:error:{"key":"feedback.error_send"}'),
    });
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'T' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The report could not be sent. Check the connection and try again.');
    expect(screen.getByLabelText('Title')).toBeTruthy();
  });
});

describe('the clean-up panel and the factory reset', () => {
  it('a scope resets with a backup to show; the organisation reset tells the page', async () => {
    const heard = vi.fn();
    window.addEventListener('corvak:duzen-sifirlandi', heard);
    const invoke = mount(<CleanupPanel />, { reset_scope: () => Promise.resolve('/data/Corvak-sifirlama-oncesi-2026-01-01.db') });
    fireEvent.click(screen.getByRole('button', { name: 'Reset all my organisation' }));
    await screen.findByRole('status');
    expect(invoke).toHaveBeenCalledWith('reset_scope', { kapsam: 'kullanici' });
    expect(heard).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Show backup' }));
    expect(invoke).toHaveBeenCalledWith('reveal_in_folder', { path: '/data/Corvak-sifirlama-oncesi-2026-01-01.db' });
    window.removeEventListener('corvak:duzen-sifirlandi', heard);
  });

  it('clearing the whole library waits for the confirmation', async () => {
    const invoke = mount(<CleanupPanel />, { clear_library: () => Promise.resolve(null) });
    fireEvent.click(screen.getByRole('button', { name: 'Clear the whole library' }));
    expect(invoke).not.toHaveBeenCalledWith('clear_library');
    fireEvent.click(screen.getByRole('button', { name: 'Clear library' }));
    expect((await screen.findByRole('status')).textContent).toContain('The library was reset.');
    expect(invoke).toHaveBeenCalledWith('clear_library');
  });

  it('the factory reset empties local storage before the call and shows a failure', async () => {
    window.localStorage.setItem('corvak.x', '1');
    let storedAtCall: number | null = null;
    const onFailed = vi.fn();
    mount(<FactoryResetRow onFailed={onFailed} />, {
      fabrika_ayarlarina_don: () => {
        storedAtCall = window.localStorage.length;
        return Promise.reject('corvak:error:{"key":"error.backend.busy_mutation"}');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Reset Corvak' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reset and restart' }));
    await screen.findByRole('alert');
    expect(storedAtCall).toBe(0);
    await waitFor(() => expect(onFailed).toHaveBeenCalled());
  });
});
