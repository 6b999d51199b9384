import { useEffect, useState } from 'react';
import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from './Dialog';

/** The window's word about one of its choosers: `bekliyor` while it has not shown or stopped answering. */
interface ChooserState {
  kimlik: number;
  bekliyor: boolean;
}

function readState(payload: unknown): ChooserState | null {
  if (!payload || typeof payload !== 'object') return null;
  const { kimlik, bekliyor } = payload as Record<string, unknown>;
  return typeof kimlik === 'number' && typeof bekliyor === 'boolean' ? { kimlik, bekliyor } : null;
}

/**
 * The folder and file choosers run beside the window; one that waits for a
 * disk that does not answer is said here, with Cancel, which ends it (the
 * page's dialog call then answers as cancelled).
 */
export function ChooserWaiting() {
  const services = useServices();
  const [waiting, setWaiting] = useState<number[]>([]);
  useEffect(
    () =>
      services.dinle('dosya-secici', (payload) => {
        const state = readState(payload);
        if (!state) return;
        setWaiting((ids) => {
          const others = ids.filter((id) => id !== state.kimlik);
          return state.bekliyor ? [...others, state.kimlik] : others;
        });
      }),
    [services],
  );
  const shown = waiting.at(-1);
  if (shown === undefined) return null;
  const cancel = () => {
    setWaiting((ids) => ids.filter((id) => id !== shown));
    runQuietly(() => services.invoke('dosya_secici_vazgec', { kimlik: shown }));
  };
  return (
    <Dialog
      tur="onay"
      perdeSinifi="onay-overlay"
      sinif="onay-modal secici-bekliyor"
      baslikId="secici-bekliyor-baslik"
      portal
      onKapat={cancel}
    >
      <h2 id="secici-bekliyor-baslik">{translate('dialog.chooser_waiting.title')}</h2>
      <p className="onay-aciklama">{translate('dialog.chooser_waiting.body')}</p>
      <div className="onay-dugmeler">
        <button type="button" className="primary" data-autofocus onClick={cancel}>
          {translate('common.cancel')}
        </button>
      </div>
    </Dialog>
  );
}
