import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesContext, type PageServices } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { CAMERA_MARKERS_EVENT, MARK_KEY, RangeStrip } from './RangeStrip';

setLanguage('en');
afterEach(cleanup);

/** A bridge that answers from a table, records calls and lets the test emit events. */
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const services = {
    invoke: async (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      return answers[command]?.(args) ?? null;
    },
    dinle: (event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return Object.assign(() => handlers.delete(event), { hazir: Promise.resolve(true) });
    },
    kopyala: async () => undefined,
  } as unknown as PageServices;
  return {
    services,
    calls,
    emit: (event: string) => handlers.get(event)?.(null),
    sent: (c: string) => calls.filter((x) => x.command === c).map((x) => x.args),
  };
}

const stored = [{ id: 7, start_ms: 1000, end_ms: 2500, title: 'Entry', note: null }];

function mount(bridge: ReturnType<typeof fakeBridge>, playheadMs = 0) {
  const view = render(
    <ServicesContext.Provider value={bridge.services}>
      <RangeStrip fileId={3} durationMs={10_000} playheadMs={playheadMs} />
    </ServicesContext.Provider>,
  );
  const track = () => document.querySelector('.aralik-yol') as HTMLElement;
  return { view, track };
}

describe('the range strip', () => {
  it('sends a dragged end only when it rounds to new times', async () => {
    const bridge = fakeBridge({ clip_ranges: () => stored, link_kamera_isaretleri: () => [], link_parca: () => null });
    const { track } = mount(bridge);
    await screen.findByRole('button', { name: 'Entry' });
    track().getBoundingClientRect = () => ({
      left: 0,
      width: 7001,
      top: 0,
      height: 28,
      right: 7001,
      bottom: 28,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    const end = document.querySelector('[data-aralik="7"] [data-uc="end"]') as HTMLElement;
    // 1750 px of 7001 is 2499.6 ms: back to the stored end
    fireEvent.pointerDown(end, { clientX: 250 });
    act(() => {
      window.dispatchEvent(new MouseEvent('pointermove', { clientX: 1750 }));
      window.dispatchEvent(new MouseEvent('pointerup'));
    });
    await act(async () => undefined);
    expect(bridge.sent('update_clip_range')).toEqual([]);
    fireEvent.pointerDown(end, { clientX: 250 });
    act(() => {
      window.dispatchEvent(new MouseEvent('pointermove', { clientX: 2800 }));
      window.dispatchEvent(new MouseEvent('pointerup'));
    });
    await waitFor(() => expect(bridge.sent('update_clip_range')).toEqual([{ id: 7, fileId: 3, startMs: 1000, endMs: 3999 }]));
    expect(bridge.sent('clip_ranges')).toHaveLength(2);
  });

  it('adds a scene from the marking key, edits its texts only when they change, and removes it', async () => {
    const bridge = fakeBridge({
      clip_ranges: () => stored,
      add_clip_range: () => 8,
      link_kamera_isaretleri: () => [],
      link_parca: () => null,
    });
    const { view } = mount(bridge, 4200.6);
    await screen.findByRole('button', { name: 'Entry' });
    fireEvent.keyDown(window, { key: MARK_KEY });
    view.rerender(
      <ServicesContext.Provider value={bridge.services}>
        <RangeStrip fileId={3} durationMs={10_000} playheadMs={1500.2} />
      </ServicesContext.Provider>,
    );
    fireEvent.keyDown(window, { key: MARK_KEY });
    await waitFor(() => expect(bridge.sent('add_clip_range')).toEqual([{ fileId: 3, startMs: 1500, endMs: 4201 }]));

    fireEvent.click(screen.getByRole('button', { name: 'Entry' }));
    const name = screen.getByLabelText('Name');
    fireEvent.change(name, { target: { value: '  Entry ' } });
    fireEvent.blur(name);
    expect(bridge.sent('update_clip_range_details')).toEqual([]);
    fireEvent.change(screen.getByLabelText('Scene note'), { target: { value: ' wide shot ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(bridge.sent('update_clip_range_details')).toEqual([{ id: 7, fileId: 3, title: 'Entry', note: 'wide shot' }]),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Remove scene' }));
    await waitFor(() => expect(bridge.sent('delete_clip_range')).toEqual([{ id: 7, fileId: 3 }]));
  });

  it('shows camera markers at their seconds, reads them again on the event, and the chapter place', async () => {
    let markers = [{ an_ms: 2000, kamera: 'GoPro' }];
    const bridge = fakeBridge({
      clip_ranges: () => [],
      link_kamera_isaretleri: () => markers,
      link_parca: () => ({ kayit: '0012', sira: 2, toplam: 3, sure_ms: 9000, ids: [4, 3, 5] }),
    });
    mount(bridge);
    await screen.findByRole('button', { name: 'Camera highlight at 2.0 s' });
    expect(screen.getByText('Chapter 2 of 3 (recording 0012)')).toBeTruthy();
    markers = [...markers, { an_ms: 7500, kamera: 'GoPro' }];
    act(() => bridge.emit(CAMERA_MARKERS_EVENT));
    await screen.findByRole('button', { name: 'Camera highlight at 7.5 s' });
    expect(bridge.sent('link_kamera_isaretleri')).toEqual([{ id: 3 }, { id: 3 }]);
  });
});
