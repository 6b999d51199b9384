import { useEffect, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { registerSlotComponent } from '../app/slots';
import { Button, ErrorLine } from '../widgets/widgets';
import { readRecallOffer, recallGroupsText, type RecallOfferData } from './recall';

/** After an import: the earlier decisions of clips recognised from before, offered once for the batch. */
export function RecallOffer({ onRelist }: { onRelist?(): void }) {
  const services = useServices();
  const [offer, setOffer] = useState<RecallOfferData | null>(null);
  const [applied, setApplied] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    services.invoke('recall_tanima').then(
      (answer) => alive && setOffer(readRecallOffer(answer)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [services]);

  if (applied !== null) {
    return (
      <div className="recall-teklif">
        <p role="status">{translate('recall.applied', { count: applied })}</p>
      </div>
    );
  }
  if (!offer) return null;

  const apply = async () => {
    setBusy(true);
    setError(null);
    try {
      const count = await services.invoke('recall_tanima_uygula', { parti: offer.parti });
      setApplied(typeof count === 'number' ? count : 0);
      onRelist?.();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const groups = recallGroupsText(offer);
  return (
    <div className="recall-teklif">
      <p className="recall-taninan">{translate('recall.recognized', { count: offer.taninan })}</p>
      {groups && <p className="recall-gruplar">{groups}</p>}
      {error && <ErrorLine>{error}</ErrorLine>}
      {offer.groups.length > 0 && (
        <Button disabled={busy} onClick={apply}>
          {translate('recall.apply')}
        </Button>
      )}
    </div>
  );
}

registerSlotComponent('iceaktar.ozet', RecallOffer);
