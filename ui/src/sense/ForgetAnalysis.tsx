import { useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Confirm } from '../layers/Dialog';
import { Button, ErrorLine } from '../widgets/widgets';

type Outcome = { removed: number } | { error: string };

/** The settings row that deletes what the analysis produced, after a confirmation; clips and the user's work stay. */
export function ForgetAnalysisRow() {
  const services = useServices();
  const [confirming, setConfirming] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  const forget = async () => {
    setOutcome(null);
    try {
      const removed = await services.invoke<number>('sense_temizle');
      setOutcome({ removed: typeof removed === 'number' ? removed : 0 });
    } catch (failure) {
      setOutcome({ error: errorText(failure) });
    }
  };

  return (
    <section className="ayar-bolum" aria-labelledby="analiz-unut-baslik">
      <h3 id="analiz-unut-baslik">{translate('sense_temizle.title')}</h3>
      <p className="ayar-not">{translate('sense_temizle.help')}</p>
      <Button variant="secondary" onClick={() => setConfirming(true)}>
        {translate('sense_temizle.action')}
      </Button>
      {outcome && 'error' in outcome && <ErrorLine>{outcome.error}</ErrorLine>}
      {outcome && 'removed' in outcome && <p role="status">{translate('sense_temizle.done', { count: outcome.removed })}</p>}
      {confirming && (
        <Confirm
          baslik={translate('sense_temizle.confirm_title')}
          aciklama={translate('sense_temizle.confirm_body')}
          onayEtiketi={translate('sense_temizle.action')}
          yikici
          onOnay={async () => {
            setConfirming(false);
            await forget();
          }}
          onVazgec={() => setConfirming(false)}
        />
      )}
    </section>
  );
}
