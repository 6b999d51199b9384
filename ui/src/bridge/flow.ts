/** Calls `fn` and ignores its result and any failure, thrown or rejected. */
export function runQuietly(fn: () => unknown): void {
  try {
    const result = fn();
    if (result && typeof (result as Promise<unknown>).then === 'function') {
      (result as Promise<unknown>).then(undefined, () => {});
    }
  } catch {
    // deliberately ignored
  }
}

async function settle(fn: () => unknown): Promise<void> {
  try {
    await fn();
  } catch {
    // the runner's callers only care that the run has finished
  }
}

/**
 * One run at a time; calls made during a run share a single follow-up run
 * that starts when the current one settles.
 */
export function singleFlight(fn: () => unknown): () => Promise<void> {
  let running: Promise<void> | null = null;
  let followUp: Promise<void> | null = null;
  const start = () => {
    const run = settle(fn);
    running = run;
    run.then(() => {
      if (running === run) running = null;
    });
    return run;
  };
  return () => {
    if (!running) return start();
    followUp ??= running.then(() => {
      followUp = null;
      return start();
    });
    return followUp;
  };
}

export interface ThrottledTrigger {
  tetikle(): void;
  iptal(): void;
}

/**
 * A burst of triggers costs one run after `delayMs`; triggers during a run
 * cost exactly one more run.
 */
export function throttledTrigger(fn: () => unknown, delayMs: number): ThrottledTrigger {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running = false;
  let again = false;
  let stopped = false;

  const startTimer = () => {
    if (timer !== null || stopped) return;
    timer = setTimeout(fire, delayMs);
  };
  const fire = () => {
    timer = null;
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    settle(fn).then(() => {
      running = false;
      if (again && !stopped) {
        again = false;
        startTimer();
      }
    });
  };
  return {
    tetikle() {
      if (running) again = true;
      else startTimer();
    },
    iptal() {
      stopped = true;
      again = false;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

/** While a run with the same `klipleriKoru` flag is in progress, callers share it. */
export function sharedPerMode<T>(
  fn: (options: { klipleriKoru: boolean }) => Promise<T>,
): (options: { klipleriKoru: boolean }) => Promise<T> {
  const inProgress = new Map<boolean, Promise<T>>();
  return (options) => {
    const mode = options.klipleriKoru;
    const existing = inProgress.get(mode);
    if (existing) return existing;
    const run = Promise.resolve().then(() => fn({ klipleriKoru: mode }));
    inProgress.set(mode, run);
    const forget = () => {
      if (inProgress.get(mode) === run) inProgress.delete(mode);
    };
    run.then(forget, forget);
    return run;
  };
}
