import type { ClipRow } from '../app/library';
import { LIBRARY_RELOAD_EVENT } from '../app/library';
import { useServices } from '../bridge/services';
import { StarControl } from '../cards/Stars';
import { rateClips, ratingOf } from '../culling/clipActions';
import { translate } from '../i18n/i18n';
import { ClipDetailPanel } from './ClipDetailPanel';
import { DESK_MEASURE_SLOT, Slot } from '../app/slots';

/** The preview's side of a clip: its rating, settable, and its technical detail. */
export function ClipInfo({ row }: { row: ClipRow }) {
  const services = useServices();
  const reload = () => window.dispatchEvent(new CustomEvent(LIBRARY_RELOAD_EVENT));
  return (
    <aside className="space-kunye">
      <div className="space-yildiz">
        <span className="soluk">{translate('context.rating')}</span>
        <StarControl value={ratingOf(row)} onRate={(n) => void rateClips(services, [row.id], n, reload)} />
      </div>
      <ClipDetailPanel row={row} />
      <Slot name={DESK_MEASURE_SLOT} row={row} />
    </aside>
  );
}
