import type { PageServices } from '../bridge/services';
import type { NotificationRow } from './types';

/**
 * The catalogue's notice store as the logic keeps it: one row per occurrence,
 * a (source, signature) pair tied to its row, repeats counted on request.
 * Used by page tests in place of the application.
 */
export function fakeNoticeLogic(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  let rows: NotificationRow[] = [];
  const pairs = new Map<string, number>();
  let nextId = 1;
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const failing = new Set<string>();
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    notifications: () => rows.map((r) => ({ ...r })),
    notify: (a) => {
      const pair = `${a.kaynak}|${a.imza}`;
      const known = pairs.get(pair);
      if (known !== undefined && !a.yeniOlay) {
        const row = rows.find((r) => r.id === known);
        if (row && a.tekrarSay) {
          row.tekrar += 1;
          row.okundu = 0;
        }
        return { yeni: false, id: row ? row.id : null };
      }
      const id = nextId++;
      rows = [
        {
          id,
          an: 1_700_000_000 + id,
          seviye: String(a.seviye),
          anahtar: String(a.anahtar),
          veri: (a.veri as string | null) ?? null,
          eylem: (a.eylem as string | null) ?? null,
          okundu: 0,
          tekrar: 1,
        },
        ...rows,
      ];
      pairs.set(pair, id);
      return { yeni: true, id };
    },
    notifications_mark_read: (a) => {
      for (const r of rows) if ((a.ids as number[]).includes(r.id)) r.okundu = 1;
      return null;
    },
    notifications_clear: () => {
      rows = [];
      return null;
    },
    ...extra,
  };
  const services: PageServices = {
    async invoke<T>(command: string, args: object = {}) {
      calls.push({ command, args: args as Record<string, unknown> });
      if (failing.has(command)) throw new Error(`${command} failed`);
      const handler = handlers[command];
      return (handler ? handler(args as Record<string, unknown>) : null) as T;
    },
    dinle() {
      const stop = (() => {}) as ReturnType<PageServices['dinle']>;
      stop.hazir = Promise.resolve(true);
      return stop;
    },
    async kopyala() {},
  };
  return { services, calls, failing, rows: () => rows };
}
