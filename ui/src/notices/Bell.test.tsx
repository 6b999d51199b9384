import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ServicesContext } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { NoticeBell } from './Bell';
import { NotificationCenter } from './center';
import { fakeNoticeLogic } from './fakeLogic';
import { deriveInputs } from './sources';
import { useEffect, useState } from 'react';
import type { CenterState } from './center';

setLanguage('en');
afterEach(cleanup);

function Harness({ center }: { center: NotificationCenter }) {
  const [state, setState] = useState<CenterState>(() => center.state());
  useEffect(() => center.subscribe(setState), [center]);
  return <NoticeBell center={center} state={state} onOpenSettings={() => {}} />;
}

async function mount() {
  const logic = fakeNoticeLogic();
  const center = new NotificationCenter(logic.services, { count: () => {} });
  render(
    <ServicesContext.Provider value={logic.services}>
      <Harness center={center} />
    </ServicesContext.Provider>,
  );
  await act(() => center.start());
  return { logic, center };
}

describe('the bell, its panel and the toast', () => {
  it('opening the panel hides the toast and marks the unread rows read', async () => {
    const { logic, center } = await mount();
    await act(() => center.setInputs(deriveInputs({ volumesKnown: true, missingCount: 3 })));
    expect(screen.getByText("3 files can't be reached.", { selector: '.tost-baslik' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Notifications: a decision is waiting' })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Notifications: a decision is waiting' })));
    expect(document.querySelector('.tost')).toBeNull();
    await waitFor(() => expect(logic.rows()[0].okundu).toBe(1));
    expect(logic.calls.some((c) => c.command === 'notifications_mark_read')).toBe(true);
    expect(screen.getByText('Needs attention')).toBeTruthy();
    // closing the panel does not bring the toast back
    await act(async () => fireEvent.click(screen.getByRole('button', { expanded: true })));
    expect(document.querySelector('.tost')).toBeNull();
  });

  it('the toast hides itself after 5 s, not while the pointer is over it', async () => {
    const { center } = await mount();
    vi.useFakeTimers();
    await act(() => center.setInputs(deriveInputs({ ffmpegMissing: true })));
    const toast = document.querySelector('.tost')!;
    fireEvent.pointerEnter(toast);
    act(() => vi.advanceTimersByTime(6000));
    expect(document.querySelector('.tost')).not.toBeNull();
    fireEvent.pointerLeave(toast);
    act(() => vi.advanceTimersByTime(5000));
    expect(document.querySelector('.tost')).toBeNull();
    vi.useRealTimers();
  });
});
