import { describe, expect, it } from 'vitest';
import { FilmstripRequester } from './filmstripOnDemand';

/** Calls that answer when the test says so. */
function heldCalls() {
  const pending: { id: number; ok(v: unknown): void; fail(e: unknown): void }[] = [];
  const invoke = (_command: string, args: object) =>
    new Promise<unknown>((ok, fail) => pending.push({ id: (args as { id: number }).id, ok, fail }));
  return { pending, invoke };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const rows = (n: number, extra: object = {}) => Array.from({ length: n }, (_, i) => ({ id: i + 1, path: `/m/${i + 1}.mov`, ...extra }));

describe('filmstrips asked for by the cards', () => {
  it('asks for at most three at a time and only for rows without a strip, then goes on as they answer', async () => {
    const { pending, invoke } = heldCalls();
    const built: number[] = [];
    const requester = new FilmstripRequester(invoke, (id) => built.push(id));
    requester.want([...rows(5), { id: 9, filmstrip_path: '/cache/9_strip4.jpg' }]);
    expect(pending.map((p) => p.id)).toEqual([1, 2, 3]);
    pending[0].ok('/cache/1_strip4.jpg');
    await settle();
    expect(pending.map((p) => p.id)).toEqual([1, 2, 3, 4]);
    expect(built).toEqual([1]);
    // rows no longer shown are not asked for
    requester.want([{ id: 2, path: '/m/2.mov' }]);
    for (const p of pending.slice(1)) p.ok('/x.jpg');
    await settle();
    expect(pending.map((p) => p.id)).toEqual([1, 2, 3, 4]);
  });

  it('asks once more after a failure, and after a second only when the path or availability changed', async () => {
    const { pending, invoke } = heldCalls();
    const requester = new FilmstripRequester(invoke);
    const row = { id: 7, path: '/m/7.mov' };
    const table: [object, boolean][] = [
      [row, true], // first ask
      [row, true], // once more after the first failure
      [row, false], // not after the second
      [{ ...row, offline: true }, true], // it went offline: a change
      [{ ...row, path: '/n/7.mov' }, true], // moved
    ];
    for (const [shown, asked] of table) {
      const before = pending.length;
      requester.want([shown as never]);
      expect(pending.length - before, JSON.stringify(shown)).toBe(asked ? 1 : 0);
      if (asked) {
        pending.at(-1)!.fail(new Error('corvak:error:{"key":"error.backend.filmstrip_failed"}'));
        await settle();
      }
    }
  });
});
