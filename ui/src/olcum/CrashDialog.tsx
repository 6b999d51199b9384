import './olcum.css';
import { useEffect, useState } from 'react';
import { normalizeError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, DialogHeader } from '../widgets/widgets';

export interface CrashReport {
  tur?: string;
  surum?: string;
  macos_surumu?: string;
  metin?: string;
  gunluk_ozeti?: string;
}

/** The three labelled lines, then the log summary after an empty line. */
export function crashCopyText(r: CrashReport): string {
  const lines = [
    `${translate('crash.version_label')}: ${r.surum ?? ''}`,
    `${translate('crash.os_label')}: ${r.macos_surumu ?? ''}`,
    `${translate('crash.error_label')}: ${r.metin ?? ''}`,
  ].join('\n');
  return r.gunluk_ozeti ? `${lines}\n\n${r.gunluk_ozeti}` : lines;
}

export function CrashDialog({ report, onKapat }: { report: CrashReport; onKapat(): void }) {
  const services = useServices();
  const [copied, setCopied] = useState(false);
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);

  const dismiss = () => {
    services.invoke('delete_crash_report').catch(() => {});
    onKapat();
  };
  const send = async () => {
    if (sending) return;
    setSending(true);
    setSendError(null);
    try {
      await services.invoke('send_feedback', { payload: report });
    } catch (error) {
      const e = normalizeError(error);
      setSendError(`${translate(e.key, e.params)} ${translate('crash.send_failed_hint')}`);
      setSending(false);
      return;
    }
    await services.invoke('delete_crash_report').catch(() => {});
    onKapat();
  };

  return (
    <Dialog onKapat={dismiss} baslikId="cokme-baslik" sinif="cokme-pencere" kapanabilir={!sending}>
      <DialogHeader
        id="cokme-baslik"
        title={translate('crash.modal_title')}
        onClose={dismiss}
        before={<span className="cokme-rozet">{translate('crash.badge')}</span>}
      />
      <p>{translate('crash.modal_desc')}</p>
      <dl className="cokme-bilgi">
        <dt>{translate('crash.version_label')}</dt>
        <dd>{report.surum ?? ''}</dd>
        <dt>{translate('crash.os_label')}</dt>
        <dd>{report.macos_surumu ?? ''}</dd>
        <dt>{translate('crash.error_label')}</dt>
        <dd>{report.metin ?? ''}</dd>
      </dl>
      {report.gunluk_ozeti && (
        <details className="cokme-gunluk">
          <summary>{translate('crash.preview_title')}</summary>
          <pre>{report.gunluk_ozeti}</pre>
        </details>
      )}
      {sendError && (
        <p className="cokme-hata" role="alert">
          {sendError}
        </p>
      )}
      <div className="onay-dugmeler">
        <Button
          onClick={() =>
            services.kopyala(crashCopyText(report)).then(
              () => setCopied(true),
              () => {},
            )
          }
        >
          {translate(copied ? 'crash.copied' : 'crash.copy')}
        </Button>
        <Button onClick={dismiss} disabled={sending}>
          {translate('crash.dismiss')}
        </Button>
        <Button variant="primary" onClick={send} disabled={sending} aria-busy={sending || undefined}>
          {translate(sending ? 'feedback.sending' : 'crash.send')}
        </Button>
      </div>
    </Dialog>
  );
}

/** Asks once at start whether the last run left a crash report. */
export function useCrashReport(): [CrashReport | null, () => void] {
  const services = useServices();
  const [report, setReport] = useState<CrashReport | null>(null);
  useEffect(() => {
    services.invoke<CrashReport | null>('check_crash_report').then(
      (r) => {
        if (r && typeof r === 'object') setReport(r);
      },
      () => {},
    );
  }, [services]);
  return [report, () => setReport(null)];
}
