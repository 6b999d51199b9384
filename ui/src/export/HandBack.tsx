import { useState } from 'react';
import { normalizeError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { Confirm } from '../layers/Dialog';
import { raiseError, raiseReport } from '../notices/store';
import { Button } from '../widgets/widgets';

/** Delivered clips handed back to the review queue; their working notes go with the delivered state. */
export function HandBack({ count, onDone }: { count: number; onDone(): void }) {
  const services = useServices();
  const [asking, setAsking] = useState(false);
  if (count <= 0) return null;
  const handBack = async () => {
    try {
      const ids = await services.invoke<unknown>('all_export_ids', { kapsam: ['teslim'] });
      const list = Array.isArray(ids) ? ids.filter((n): n is number => Number.isInteger(n)) : [];
      if (list.length > 0) {
        await services.invoke('teslimi_kuyruga_dondur', { ids: list });
        raiseReport({ eventId: `handback-${Date.now()}`, anahtar: 'export.handback_done', veri: { count: list.length }, toast: true });
      }
      onDone();
    } catch (error) {
      raiseError(normalizeError(error, { operation: 'action' }));
    } finally {
      setAsking(false);
    }
  };
  return (
    <div className="disa-iade">
      <span className="soluk">{translate('export.handback_title', { count: formatNumber(count) })}</span>
      <Button variant="baglanti" onClick={() => setAsking(true)}>
        {translate('export.handback')}
      </Button>
      {asking && (
        <Confirm
          baslik={translate('export.handback')}
          aciklama={translate('export.handback_body', { count })}
          onayEtiketi={translate('export.handback')}
          onVazgec={() => setAsking(false)}
          onOnay={handBack}
        />
      )}
    </div>
  );
}
