import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runQuietly, sharedPerMode, singleFlight, throttledTrigger } from './flow';
import { createServices } from './services';
import type { EventMessage, HostTransport } from './transport';

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('throttledTrigger', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs a burst once after the delay', async () => {
    const fn = vi.fn();
    const t = throttledTrigger(fn, 100);
    for (let i = 0; i < 5; i++) {
      t.tetikle();
      await vi.advanceTimersByTimeAsync(15);
    }
    expect(fn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('turns any number of triggers during a run into exactly one more run, a delay after it ends', async () => {
    const run = deferred();
    const fn = vi.fn().mockReturnValueOnce(run.promise).mockResolvedValue(undefined);
    const t = throttledTrigger(fn, 2000);
    t.tetikle();
    await vi.advanceTimersByTimeAsync(2000);
    t.tetikle();
    t.tetikle();
    t.tetikle();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fn).toHaveBeenCalledTimes(1);
    run.resolve();
    await vi.advanceTimersByTimeAsync(1999);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it('survives a throwing run and stops for good on iptal', async () => {
    const fn = vi.fn(() => {
      throw new Error('x');
    });
    const t = throttledTrigger(fn, 10);
    t.tetikle();
    await vi.advanceTimersByTimeAsync(10);
    t.tetikle();
    t.iptal();
    t.tetikle();
    await vi.advanceTimersByTimeAsync(100);
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe('runners', () => {
  it('singleFlight shares one follow-up among calls made during a run', async () => {
    const gates = [deferred(), deferred()];
    let n = 0;
    const fn = vi.fn(() => gates[n++].promise);
    const run = singleFlight(fn);
    const first = run();
    const second = run();
    const third = run();
    expect(second).toBe(third);
    expect(fn).toHaveBeenCalledTimes(1);
    gates[0].reject(new Error('ignored'));
    await first;
    await vi.waitFor(() => expect(fn).toHaveBeenCalledTimes(2));
    gates[1].resolve();
    await second;
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it('sharedPerMode shares a run only with callers of the same mode', async () => {
    const fn = vi.fn(async ({ klipleriKoru }: { klipleriKoru: boolean }) => klipleriKoru);
    const run = sharedPerMode(fn);
    const a = run({ klipleriKoru: false });
    const b = run({ klipleriKoru: false });
    const c = run({ klipleriKoru: true });
    expect(a).toBe(b);
    expect(await c).toBe(true);
    await a;
    await run({ klipleriKoru: false });
    expect(fn).toHaveBeenCalledTimes(3);
  });

  it('runQuietly swallows thrown and rejected failures', async () => {
    expect(() =>
      runQuietly(() => {
        throw new Error('x');
      }),
    ).not.toThrow();
    runQuietly(() => Promise.reject(new Error('y')));
    await new Promise((r) => setTimeout(r, 0));
  });
});

describe('dinle', () => {
  function fakeTransport(confirm: Promise<number>) {
    const handlers: ((m: EventMessage) => void)[] = [];
    const transport: HostTransport = {
      invoke: vi.fn(),
      listen: vi.fn((_event: string, handler: (m: EventMessage) => void) => {
        handlers.push(handler);
        return confirm;
      }),
      unlisten: vi.fn(async () => {}),
      openChannel: () => 0,
    };
    return { transport, emit: (payload: unknown) => handlers.forEach((h) => h({ event: 'e', id: 1, payload })) };
  }

  it('hands over only the payload and unregisters exactly once however often it is stopped', async () => {
    const { transport, emit } = fakeTransport(Promise.resolve(7));
    const services = createServices(() => transport);
    const heard: unknown[] = [];
    const stop = services.dinle('e', (p) => heard.push(p));
    expect(await stop.hazir).toBe(true);
    emit({ a: 1 });
    stop();
    stop();
    emit({ a: 2 });
    expect(heard).toEqual([{ a: 1 }]);
    expect(transport.unlisten).toHaveBeenCalledTimes(1);
    expect(transport.unlisten).toHaveBeenCalledWith('e', 7);
  });

  it('stopped before confirmation: unregistered when it arrives, hazir false', async () => {
    const confirm = deferred<number>();
    const { transport, emit } = fakeTransport(confirm.promise);
    const services = createServices(() => transport);
    const heard: unknown[] = [];
    const stop = services.dinle('e', (p) => heard.push(p));
    stop();
    stop();
    confirm.resolve(3);
    expect(await stop.hazir).toBe(false);
    emit('late');
    expect(heard).toEqual([]);
    expect(transport.unlisten).toHaveBeenCalledTimes(1);
  });

  it('a failed registration is forgotten silently', async () => {
    const { transport } = fakeTransport(Promise.reject(new Error('no')));
    const stop = createServices(() => transport).dinle('e', () => {});
    expect(await stop.hazir).toBe(false);
    expect(() => stop()).not.toThrow();
    expect(transport.unlisten).not.toHaveBeenCalled();
    const none = createServices(() => undefined).dinle('e', () => {});
    expect(await none.hazir).toBe(false);
  });
});
