import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageServices } from '../bridge/services';
import { compareVolumes, pollDelay, volumeName, VolumePoller, type VolumeState } from './volumes';

const v = (path: string, online: boolean, count = 4): VolumeState => ({ path, online, count, last_scan_at: 1 });

describe('volume status', () => {
  it.each([
    ['/media/ana/CARD_A/DCIM', 'CARD_A'],
    ['/run/media/ana/RAID/Shoot', 'RAID'],
    ['/mnt/share/x', 'share'],
    ['/Volumes/Work/y', 'Work'],
    ['/home/ana/Videos', 'Videos'],
  ])('%s lies on %s', (path, name) => expect(volumeName(path)).toBe(name));

  it('polls every 2 s while a source is offline, every 10 s while visible, else not at all', () => {
    expect(pollDelay([v('/a', true), v('/b', false)], false)).toBe(2000);
    expect(pollDelay([v('/a', true)], true)).toBe(10_000);
    expect(pollDelay([v('/a', true)], false)).toBeNull();
    expect(pollDelay([], true)).toBeNull();
  });

  it('finds the sources that came back and any change of state, never on the first answer', () => {
    expect(compareVolumes(null, [v('/a', false)])).toEqual({ returned: [], changed: false });
    const back = compareVolumes([v('/a', false), v('/b', true)], [v('/a', true), v('/b', true), v('/c', true)]);
    expect(back.returned.map((x) => x.path)).toEqual(['/a']);
    expect(back.changed).toBe(true);
    expect(compareVolumes([v('/a', true)], [v('/a', false)])).toEqual({ returned: [], changed: true });
    expect(compareVolumes([v('/a', true)], [v('/a', true), v('/new', false)]).changed).toBe(false);
  });
});

describe('the volume poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks again after 2 s while offline, announces the return, asks the listing again and slows down', async () => {
    const answers = [[v('/media/u/CARD', false)], [v('/media/u/CARD', false)], [v('/media/u/CARD', true, 7)]];
    const invoke = vi.fn(async () => answers.shift() ?? [v('/media/u/CARD', true, 7)]);
    const hooks = { onVolumes: vi.fn(), onReturned: vi.fn(), onChanged: vi.fn(), visible: () => true };
    const poller = new VolumePoller({ invoke } as unknown as PageServices, hooks);
    poller.kick();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(hooks.onReturned).toHaveBeenCalledWith([v('/media/u/CARD', true, 7)]);
    expect(hooks.onChanged).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(9999);
    expect(invoke).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenCalledTimes(4);
    poller.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(invoke).toHaveBeenCalledTimes(4);
  });

  it('stops while the window is hidden and all sources are there, and keeps going after a failed ask', async () => {
    let visible = false;
    const invoke = vi
      .fn()
      .mockRejectedValueOnce(new Error('x'))
      .mockResolvedValue([v('/a', true)]);
    const poller = new VolumePoller({ invoke } as unknown as PageServices, {
      onVolumes() {},
      onReturned() {},
      onChanged() {},
      visible: () => visible,
    });
    poller.kick();
    await vi.advanceTimersByTimeAsync(0);
    poller.kick();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(invoke).toHaveBeenCalledTimes(2);
    visible = true;
    poller.kick();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(invoke).toHaveBeenCalledTimes(4);
    poller.stop();
  });
});
