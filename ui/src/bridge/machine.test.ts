import { describe, expect, it, vi } from 'vitest';
import { emptySnapshot, normalizeSnapshot, subscribeThenRead } from './machine';
import { createServices } from './services';
import type { EventMessage, HostTransport } from './transport';

describe('machine snapshot', () => {
  it('an answer that arrives after the event is dropped', async () => {
    let handler: ((m: EventMessage) => void) | undefined;
    let answer!: (v: unknown) => void;
    const transport: HostTransport = {
      listen: async (_e, h) => {
        handler = h;
        return 1;
      },
      unlisten: async () => {},
      openChannel: () => 0,
      invoke: vi.fn(() => new Promise((r) => (answer = r))),
    };
    const seen: unknown[] = [];
    subscribeThenRead(
      createServices(() => transport),
      'makine-durumu',
      'makine_durumu',
      (v) => seen.push(v),
      normalizeSnapshot,
    );
    await vi.waitFor(() => expect(transport.invoke).toHaveBeenCalledWith('makine_durumu', {}));
    handler!({ event: 'makine-durumu', id: 1, payload: { isler: [1], satirlar: [] } });
    answer({ isler: [], satirlar: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([{ ...emptySnapshot(), isler: [1] }]);
  });

  it('reads the command only after the subscription is confirmed', async () => {
    const order: string[] = [];
    const transport: HostTransport = {
      listen: async () => {
        order.push('listen');
        return 1;
      },
      unlisten: async () => {},
      openChannel: () => 0,
      invoke: async () => {
        order.push('invoke');
        return null;
      },
    };
    const seen: unknown[] = [];
    subscribeThenRead(
      createServices(() => transport),
      'makine-durumu',
      'makine_durumu',
      (v) => seen.push(v),
      normalizeSnapshot,
    );
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(order).toEqual(['listen', 'invoke']);
    expect(seen[0]).toEqual(emptySnapshot());
  });

  it.each([
    ['empty payload', null, emptySnapshot()],
    ['no rows list: empty rows, quiet unknown', { isler: [2], satirlar: 'x', sessiz: true }, { ...emptySnapshot(), isler: [2] }],
  ])('normalises an %s', (_n, payload, expected) => {
    expect(normalizeSnapshot(payload)).toEqual(expected);
  });
});
