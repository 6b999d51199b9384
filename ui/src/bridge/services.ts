import { createContext, useContext } from 'react';
import { runQuietly } from './flow';
import { hostTransport, type HostTransport } from './transport';

export type StopFn = (() => void) & { hazir: Promise<boolean> };

/** A channel opened for one call: `arg` goes into the arguments, `close` lets its handler go. */
export interface OpenedChannel {
  arg: { __kanal: number };
  close(): void;
}

/** The three ways a screen reaches the outside; screens take them from context so tests can substitute them. */
export interface PageServices {
  invoke<T = unknown>(command: string, args?: object): Promise<T>;
  dinle(event: string, handler: (payload: unknown) => void): StopFn;
  kopyala(text: string): Promise<void>;
  /** A channel for messages a command sends before it answers; absent where none can be had. */
  openChannel?(handler: (message: unknown) => void): OpenedChannel | null;
}

export function createServices(transport: () => HostTransport | undefined): PageServices {
  return {
    invoke<T>(command: string, args: object = {}) {
      const t = transport();
      if (!t) return Promise.reject(new Error('Corvak bridge is not available'));
      try {
        return t.invoke(command, args) as Promise<T>;
      } catch (error) {
        return Promise.reject(error);
      }
    },

    dinle(event, handler) {
      const t = transport();
      let wanted = true;
      let id: number | null = null;
      const registration = (async () => {
        if (!t) throw new Error('Corvak bridge is not available');
        return t.listen(event, (message) => {
          if (wanted) handler(message.payload);
        });
      })();
      const hazir = registration.then(
        (got) => {
          if (!wanted) {
            // stopped before the host confirmed: withdraw it now
            runQuietly(() => t!.unlisten(event, got));
            return false;
          }
          id = got;
          return true;
        },
        () => false,
      );
      const stop = (() => {
        if (!wanted) return;
        wanted = false;
        if (id !== null) {
          const confirmed = id;
          runQuietly(() => t!.unlisten(event, confirmed));
        }
      }) as StopFn;
      stop.hazir = hazir;
      return stop;
    },

    async kopyala(text) {
      await navigator.clipboard.writeText(text);
    },

    openChannel(handler) {
      const t = transport();
      if (!t) return null;
      const id = t.openChannel(handler);
      return { arg: { __kanal: id }, close: () => t.closeChannel?.(id) };
    },
  };
}

export const realServices: PageServices = createServices(hostTransport);

export const ServicesContext = createContext<PageServices>(realServices);

export function useServices(): PageServices {
  return useContext(ServicesContext);
}
