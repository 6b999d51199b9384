import './olcum.css';
import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices, type PageServices } from '../bridge/services';
import { currentLanguage, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { useQuestionTurn } from './firstQuestions';

/** Fired after every change of the consent: every consent view reads it again. */
export const CONSENT_EVENT = 'corvak:alfa-olcumu';
const COPIED_MS = 2000;

export interface MeasurementStatus {
  uygun: boolean;
  onay: boolean | null;
  kimlik: string | null;
  son_gonderim: number | null;
  sonraki_gonderim: number | null;
}

export async function setMeasurement(services: PageServices, acik: boolean): Promise<MeasurementStatus> {
  const status = await services.invoke<MeasurementStatus>('alpha_measurement_set', { acik });
  window.dispatchEvent(new Event(CONSENT_EVENT));
  return status;
}

/** The consent as the logic holds it, read again on every change. */
export function useMeasurementStatus(): MeasurementStatus | null {
  const services = useServices();
  const [status, setStatus] = useState<MeasurementStatus | null>(null);
  const load = useCallback(() => {
    services.invoke<MeasurementStatus>('alpha_measurement_status').then(
      (s) => {
        if (s && typeof s === 'object') setStatus(s);
      },
      () => {},
    );
  }, [services]);
  useEffect(() => {
    load();
    window.addEventListener(CONSENT_EVENT, load);
    return () => window.removeEventListener(CONSENT_EVENT, load);
  }, [load]);
  return status;
}

function localDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleDateString(currentLanguage());
}

/** The settings row: the switch, the preview while on, and the identity. */
export function MeasurementConsentRow() {
  const services = useServices();
  const status = useMeasurementStatus();
  const [preview, setPreview] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  // A changed switch hides a preview of the old state.
  useEffect(() => setPreview(null), [status?.onay]);

  if (!status?.uygun) return null;
  const on = status.onay === true;
  const toggle = async () => {
    setBusy(true);
    setError(null);
    try {
      await setMeasurement(services, !on);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  const togglePreview = async () => {
    if (preview !== null) {
      setPreview(null);
      return;
    }
    try {
      setPreview(await services.invoke<string>('alpha_measurement_preview'));
    } catch (e) {
      setError(errorMessage(e));
    }
  };
  const description =
    on && status.sonraki_gonderim !== null
      ? translate('alpha_measurement.desc_on', { date: localDate(status.sonraki_gonderim) })
      : translate('alpha_measurement.desc_off');

  return (
    <section className="ayar-bolum olcum-onay">
      <h3 id="olcum-onay-baslik">{translate('alpha_measurement.title')}</h3>
      <p className="olcum-onay-aciklama">{description}</p>
      <label className="olcum-anahtar">
        <input type="checkbox" role="switch" checked={on} disabled={busy} aria-describedby="olcum-onay-baslik" onChange={toggle} />
        {translate('alpha_measurement.switch')}
      </label>
      {on && (
        <Button onClick={togglePreview} ariaExpanded={preview !== null}>
          {translate(preview !== null ? 'alpha_measurement.preview_hide' : 'alpha_measurement.preview')}
        </Button>
      )}
      {preview !== null && <pre className="olcum-onizleme">{preview}</pre>}
      {status.kimlik && (
        <p className="olcum-kimlik">
          {translate('alpha_measurement.id')}: <code>{status.kimlik}</code>{' '}
          <Button
            onClick={() =>
              services.kopyala(status.kimlik ?? '').then(
                () => setCopied(true),
                () => {},
              )
            }
          >
            {translate(copied ? 'olcum.kopyalandi' : 'alpha_measurement.copy')}
          </Button>
        </p>
      )}
      {error && <ErrorLine>{error}</ErrorLine>}
    </section>
  );
}

/**
 * Asked while the user has not decided, and kept until one of its answers is
 * chosen; "later" only hides it until the page is loaded again.
 */
export function FirstRunQuestion() {
  const services = useServices();
  const status = useMeasurementStatus();
  const [later, setLater] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const asking = useQuestionTurn(!later && status?.uygun === true && status.onay === null);
  if (!asking) return null;
  const answer = async (acik: boolean) => {
    setError(null);
    try {
      await setMeasurement(services, acik);
    } catch (e) {
      setError(errorMessage(e));
    }
  };
  return (
    <Dialog onKapat={() => {}} kapanabilir={false} baslikId="olcum-soru-baslik" sinif="olcum-soru">
      <DialogHeader id="olcum-soru-baslik" title={translate('alpha_measurement.ask_title')} />
      <p>{translate('alpha_measurement.ask_body')}</p>
      <h3>{translate('alpha_measurement.sense_title')}</h3>
      <p>{translate('alpha_measurement.sense_body')}</p>
      <p className="olcum-guvence">{translate('alpha_measurement.safe_notice')}</p>
      {error && <ErrorLine>{error}</ErrorLine>}
      <div className="onay-dugmeler">
        <Button onClick={() => setLater(true)}>{translate('updates.ask.later')}</Button>
        <Button onClick={() => answer(false)}>{translate('alpha_measurement.no')}</Button>
        <Button variant="primary" onClick={() => answer(true)}>
          {translate('alpha_measurement.yes')}
        </Button>
      </div>
    </Dialog>
  );
}
