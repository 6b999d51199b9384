import type { PageServices } from './services';

export type RecordedCalls = { command: string; args?: Record<string, unknown> }[];

/**
 * Page services for tests: each command answers from `answers` (an Error is
 * thrown, a function is called with the arguments) and every call is recorded.
 */
export function recordingServices(answers: Record<string, unknown>, calls: RecordedCalls = []): PageServices {
  return {
    invoke: async (command: string, args?: Record<string, unknown>) => {
      calls.push({ command, args });
      const answer = answers[command];
      if (answer instanceof Error) throw answer;
      return (typeof answer === 'function' ? answer(args) : answer) as never;
    },
    dinle: () => () => {},
  } as unknown as PageServices;
}
