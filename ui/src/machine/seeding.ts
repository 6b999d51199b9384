import { normalizeError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { updateFacts } from '../notices/store';

/** One signature for the run's failure, so the event and the later question give one notice. */
const SIGNATURE = 'sense-tohum';

/**
 * The first-run installation of the models an install ships: its progress
 * shows as a download in the status bar; a failed run becomes a notice,
 * whether it failed while the page was open or before it opened.
 */
export function followModelSeeding(services: PageServices): () => void {
  let alive = true;
  const failed = (failure: unknown) => {
    if (!alive) return;
    updateFacts({ analysisError: { failure: normalizeError(failure, { operation: 'action', eventId: SIGNATURE }) } });
  };
  const stop = services.dinle('sense_seed_error', failed);
  stop.hazir.then((ok) => {
    if (ok && alive) services.invoke<boolean>('sense_tohum_durumu').catch(failed);
  });
  return () => {
    alive = false;
    stop();
  };
}
