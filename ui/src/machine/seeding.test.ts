import { beforeEach, describe, expect, it } from 'vitest';
import type { PageServices, StopFn } from '../bridge/services';
import { setLanguage } from '../i18n/i18n';
import { noticeFacts, resetFacts } from '../notices/store';
import { followModelSeeding } from './seeding';

setLanguage('en');

const CORRUPT = 'corvak:error:{"key":"error.backend.download_corrupt"}';

function services(answer: () => Promise<unknown>) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const asked: string[] = [];
  const page: PageServices = {
    invoke: ((command: string) => {
      asked.push(command);
      return answer();
    }) as PageServices['invoke'],
    dinle(event, handler) {
      handlers.set(event, handler);
      const stop = (() => {
        handlers.delete(event);
      }) as StopFn;
      stop.hazir = Promise.resolve(true);
      return stop;
    },
    kopyala: async () => {},
  };
  return { page, handlers, asked };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('first-run model installation', () => {
  beforeEach(() => resetFacts());

  it.each([
    ['a run in progress', () => Promise.resolve(true), null],
    ['no run', () => Promise.resolve(false), null],
    ['a run that failed before the page opened', () => Promise.reject(new Error(CORRUPT)), 'error.backend.download_corrupt'],
  ])('asks once on opening: %s', async (_name, answer, key) => {
    const { page, asked } = services(answer);
    followModelSeeding(page);
    await settle();
    expect(asked).toEqual(['sense_tohum_durumu']);
    expect(noticeFacts().analysisError?.failure.key ?? null).toBe(key);
  });

  it('a failure while open becomes the same notice as the answer', async () => {
    const { page, handlers } = services(() => Promise.reject(CORRUPT));
    followModelSeeding(page);
    await settle();
    const fromAnswer = noticeFacts().analysisError?.failure;
    resetFacts();
    handlers.get('sense_seed_error')?.(CORRUPT);
    const fromEvent = noticeFacts().analysisError?.failure;
    expect(fromEvent?.key).toBe('error.backend.download_corrupt');
    expect(fromEvent?.eventId).toBe(fromAnswer?.eventId);
  });

  it('stops listening when the page lets go', async () => {
    const { page, handlers } = services(() => Promise.resolve(false));
    const stop = followModelSeeding(page);
    await settle();
    stop();
    expect(handlers.has('sense_seed_error')).toBe(false);
    expect(noticeFacts().analysisError).toBeUndefined();
  });
});
