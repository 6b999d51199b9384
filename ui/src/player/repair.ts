import type { PageServices } from '../bridge/services';
import { errorText, normalizeError } from '../bridge/errors';
import { raiseError, raiseReport } from '../notices/store';

let running = false;

/**
 * Repairs moved preview paths and makes the missing covers; reports the count
 * made. Asked again while it runs, it does nothing. True when the list should
 * be read again.
 */
export async function repairThumbnails(services: PageServices): Promise<boolean> {
  if (running) return false;
  running = true;
  try {
    const made = await services.invoke<number>('repair_thumbnails', {});
    raiseReport({ eventId: `repair-${Date.now()}`, anahtar: 'preview.repaired', veri: { count: Number(made) || 0 }, toast: true });
    return true;
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }), errorText(error));
    return true;
  } finally {
    running = false;
  }
}
