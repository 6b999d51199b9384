import { useEffect, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { Confirm, Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { readSummary, restoreFrom, summaryText, type CatalogueFileResult, type CatalogueSummary, type RestoreSource } from './files';

/** What is to be restored, with its summary when it is already known (a snapshot row). */
export interface RestoreRequest {
  source: RestoreSource;
  summary?: CatalogueSummary;
  /** Restoring over a library found damaged at start: the empty one in its place needs no second question. */
  recovery?: boolean;
}

type Step =
  | { tur: 'okunuyor' }
  | { tur: 'okunamadi'; text: string }
  | { tur: 'ozet'; summary: CatalogueSummary }
  | { tur: 'onay'; summary: CatalogueSummary };

/** Working for longer than a moment: a bar that moves and a line that says what runs. */
export function Working({ label }: { label: string }) {
  return (
    <p className="guvenlik-suruyor" role="status">
      <progress aria-label={label} />
      <span>{label}</span>
    </p>
  );
}

/**
 * Restoring a library file or a snapshot: its summary first (date and clip
 * count), then the question that replaces the library, then the work with
 * its progress line. A failure keeps the question open with its text.
 */
export function RestoreFlow({
  request,
  onDone,
  onKapat,
}: {
  request: RestoreRequest;
  onDone(result: CatalogueFileResult): void;
  onKapat(): void;
}) {
  const services = useServices();
  const [step, setStep] = useState<Step>(() =>
    request.summary ? { tur: request.recovery ? 'onay' : 'ozet', summary: request.summary } : { tur: 'okunuyor' },
  );
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (request.summary || request.source.tur !== 'dosya') return;
    let alive = true;
    services.invoke<unknown>('inspect_backup', { path: request.source.path }).then(
      (raw) => {
        if (!alive) return;
        const summary = readSummary(raw);
        setStep(
          summary
            ? { tur: request.recovery ? 'onay' : 'ozet', summary }
            : { tur: 'okunamadi', text: translate('notifications.record_unreadable') },
        );
      },
      (failure) => alive && setStep({ tur: 'okunamadi', text: errorText(failure) }),
    );
    return () => {
      alive = false;
    };
  }, [services, request]);

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      const result = await restoreFrom(services, request.source);
      duyur(translate('backup.restored', { count: result.bilgi?.klip ?? 0 }));
      onDone(result);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(false);
    }
  };

  if (step.tur === 'okunuyor' || step.tur === 'okunamadi') {
    return (
      <Dialog onKapat={onKapat} baslikId="yedek-oku-baslik" sinif="guvenlik-kucuk">
        <DialogHeader id="yedek-oku-baslik" title={translate('backup.confirm_title')} onClose={onKapat} />
        {step.tur === 'okunuyor' ? (
          <Working label={translate('backup.inspecting')} />
        ) : (
          <>
            <ErrorLine>{step.text}</ErrorLine>
            <div className="onay-dugmeler">
              <Button onClick={onKapat}>{translate('common.close')}</Button>
            </div>
          </>
        )}
      </Dialog>
    );
  }

  if (step.tur === 'ozet') {
    return (
      <Confirm
        baslik={translate('backup.confirm_title')}
        aciklama={summaryText(step.summary)}
        onayEtiketi={translate('backup.continue')}
        onOnay={() => setStep({ tur: 'onay', summary: step.summary })}
        onVazgec={onKapat}
      />
    );
  }

  return (
    <Confirm
      baslik={translate(request.recovery ? 'backup.recovery_confirm' : 'backup.replace_title')}
      aciklama={translate(request.recovery ? 'backup.recovery_confirm_body' : 'backup.replace_body', { count: step.summary.klip })}
      onayEtiketi={translate('backup.replace_action')}
      yikici={!request.recovery}
      onOnay={run}
      onVazgec={onKapat}
    >
      {running && <Working label={translate('backup.restoring')} />}
      {error && <ErrorLine>{error}</ErrorLine>}
    </Confirm>
  );
}
