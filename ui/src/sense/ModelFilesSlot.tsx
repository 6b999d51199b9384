import { useCallback, useEffect, useState } from 'react';
import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { currentLanguage, onLanguageChange, translate } from '../i18n/i18n';
import { Button } from '../widgets/widgets';
import { modelDownloadPage, modelsMissing } from './modelFiles';

/** Fired after anything that may have installed or removed model files. */
export const MODEL_FILES_EVENT = 'corvak:model-dosyalari';

/** The top bar's model-files slot: while model files are missing, a link to where they are offered. */
export function ModelFilesSlot() {
  const services = useServices();
  const [missing, setMissing] = useState(false);
  const [, setLanguage] = useState(currentLanguage());
  const read = useCallback(() => {
    services.invoke<unknown>('analysis_status').then(
      (status) => setMissing(modelsMissing(status)),
      () => {},
    );
  }, [services]);
  useEffect(() => {
    read();
    const stopLanguage = onLanguageChange(setLanguage);
    // A finished model installation says so through its progress phase.
    const stopProgress = services.dinle('progress', (payload) => {
      const phase = (payload as { phase?: unknown } | null)?.phase;
      if (typeof phase === 'string' && phase.startsWith('models_ready')) read();
    });
    window.addEventListener(MODEL_FILES_EVENT, read);
    window.addEventListener('focus', read);
    return () => {
      stopLanguage();
      stopProgress();
      window.removeEventListener(MODEL_FILES_EVENT, read);
      window.removeEventListener('focus', read);
    };
  }, [read, services]);
  if (!missing) return null;
  return (
    <Button
      variant="baglanti"
      className="model-dosyalari"
      title={translate('toolbar.models_missing_hint')}
      onClick={() => runQuietly(() => services.invoke('open_url', { url: modelDownloadPage(currentLanguage()) }))}
    >
      {translate('toolbar.models_missing')}
    </Button>
  );
}
