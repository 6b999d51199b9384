import { describe, expect, it } from 'vitest';
import { Channel } from './channel';
import { createServices } from './services';
import type { HostTransport } from './transport';

describe('message channels', () => {
  it('travel in the arguments by id and deliver the messages in order', async () => {
    const handlers: ((m: unknown) => void)[] = [];
    let sent = '';
    const transport: HostTransport = {
      listen: async () => 1,
      unlisten: async () => {},
      openChannel: (handler) => handlers.push(handler),
      invoke: async (_command, args) => {
        sent = JSON.stringify(args);
        for (const hal of ['basladi', 'bitti']) handlers[0]({ hal });
        return null;
      },
    };
    const heard: unknown[] = [];
    const baslangic = new Channel((m) => heard.push(m), transport);
    await createServices(() => transport).invoke('import_batch', { baslangic });
    expect(sent).toBe('{"baslangic":{"__kanal":1}}');
    expect(heard).toEqual([{ hal: 'basladi' }, { hal: 'bitti' }]);
  });
});
