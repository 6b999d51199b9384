import type { PageServices } from './services';

export interface MachineSnapshot {
  isler: unknown[];
  genel_oran: number | null;
  arka_plan: unknown;
  guc: unknown;
  kaynak: unknown;
  bellek: unknown;
  satirlar: unknown[];
  sessiz: unknown;
}

export function emptySnapshot(): MachineSnapshot {
  return { isler: [], genel_oran: null, arka_plan: null, guc: null, kaynak: null, bellek: null, satirlar: [], sessiz: null };
}

export function normalizeSnapshot(payload: unknown): MachineSnapshot {
  if (!payload || typeof payload !== 'object') return emptySnapshot();
  const snapshot = { ...emptySnapshot(), ...(payload as Partial<MachineSnapshot>) };
  if (!Array.isArray(snapshot.satirlar)) {
    snapshot.satirlar = [];
    snapshot.sessiz = null;
  }
  return snapshot;
}

/**
 * Subscribes first, then reads the current value; when an event has already
 * arrived, the command's answer is older than what is shown and is dropped.
 * Returns the stop function of the subscription.
 */
export function subscribeThenRead<T>(
  services: PageServices,
  event: string,
  command: string,
  onValue: (value: T) => void,
  normalize: (raw: unknown) => T,
): () => void {
  let eventArrived = false;
  let alive = true;
  const stop = services.dinle(event, (payload) => {
    eventArrived = true;
    onValue(normalize(payload));
  });
  stop.hazir.then((ok) => {
    if (!ok || !alive) return;
    services.invoke(command).then(
      (answer) => {
        if (alive && !eventArrived) onValue(normalize(answer));
      },
      () => {},
    );
  });
  return () => {
    alive = false;
    stop();
  };
}
