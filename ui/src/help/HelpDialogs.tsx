import './help.css';
import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatFullDate, translate } from '../i18n/i18n';
import { yardimAc } from '../keys/menu';
import { Dialog } from '../layers/Dialog';
import { LicensesDialog } from '../licenses/LicensesDialog';
import { FeedbackForm, type FeedbackTopic } from '../olcum/Feedback';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { TroubleshootingView } from './Troubleshooting';
import { useCommandText, useCopied } from './useCommandText';

/** The one address support mail drafts go to; the logic accepts drafts only to it. */
export const SUPPORT_EMAIL = 'destek@corvak.app';

/**
 * A mailto address with the subject and body percent-encoded. encodeURIComponent
 * leaves exactly the characters the logic's check lets stand for themselves.
 */
export function supportMailAddress(subject: string, body: string): string {
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/** "Version 0.9.1 · 31 December 2026", the date left out when there is none. */
export function versionText(answer: unknown): string | null {
  if (!Array.isArray(answer) || typeof answer[0] !== 'string') return null;
  const date = Number(answer[1]);
  return Number.isFinite(date) && date > 0
    ? translate('hakkinda.version', { surum: answer[0], tarih: formatFullDate(date) })
    : translate('hakkinda.version_plain', { surum: answer[0] });
}

type Open = { kind: 'hakkinda' } | { kind: 'destek'; topic: FeedbackTopic } | { kind: 'sistem' } | { kind: 'acik-kaynak' } | null;

/** Opens the help dialogs on the help events of the menu and of the dialogs themselves. */
export function HelpDialogs() {
  const [open, setOpen] = useState<Open>(null);
  useEffect(() => {
    const onHelp = (event: Event) => {
      const id = (event as CustomEvent).detail;
      if (id === 'hakkinda' || id === 'sistem' || id === 'acik-kaynak') setOpen({ kind: id });
      else if (id === 'destek' || id === 'oneri' || id === 'hata') setOpen({ kind: 'destek', topic: id === 'oneri' ? 'oneri' : 'hata' });
    };
    window.addEventListener('corvak:yardim', onHelp);
    return () => window.removeEventListener('corvak:yardim', onHelp);
  }, []);
  const close = useCallback(() => setOpen(null), []);
  switch (open?.kind) {
    case 'hakkinda':
      return <AboutDialog onKapat={close} />;
    case 'destek':
      return <SupportDialog onKapat={close} topic={open.topic} />;
    case 'sistem':
      return <SystemInfoDialog onKapat={close} />;
    case 'acik-kaynak':
      return <LicensesDialog onKapat={close} />;
    default:
      return null;
  }
}

export function AboutDialog({ onKapat }: { onKapat(): void }) {
  const version = useCommandText('uygulama_surumu', undefined, versionText);
  const [licenses, setLicenses] = useState(false);
  return (
    <Dialog onKapat={onKapat} baslikId="hakkinda-baslik" sinif="yardim-pencere hakkinda" portal>
      <DialogHeader id="hakkinda-baslik" title={translate('hakkinda.title')} onClose={onKapat} />
      <p className="hakkinda-ad">{translate('app.name')}</p>
      <p className="hakkinda-surum" aria-busy={version.loading || undefined}>
        {version.error ?? version.text ?? translate('common.loading')}
      </p>
      <p className="soluk">{translate('hakkinda.tagline')}</p>
      <div className="onay-dugmeler">
        <Button onClick={() => setLicenses(true)}>{translate('hakkinda.licenses')}</Button>
        <Button
          variant="primary"
          onClick={() => {
            onKapat();
            yardimAc('kilavuz');
          }}
        >
          {translate('hakkinda.guide')}
        </Button>
      </div>
      {licenses && <LicensesDialog onKapat={() => setLicenses(false)} />}
    </Dialog>
  );
}

export function SupportDialog({ onKapat, topic }: { onKapat(): void; topic: FeedbackTopic }) {
  const services = useServices();
  const system = useCommandText<string>('sistem_bilgisi');
  const [mailError, setMailError] = useState<string | null>(null);
  const [mailSent, setMailSent] = useState(false);
  const [feedback, setFeedback] = useState(false);
  const [troubleshooting, setTroubleshooting] = useState(false);
  const [copied, copy] = useCopied();

  const writeMail = () => {
    setMailError(null);
    setMailSent(false);
    const body = [translate('help.mail_body'), system.text ? `\n\n—\n${system.text}` : ''].join('');
    services.invoke('eposta_taslagi_ac', { url: supportMailAddress(translate('help.mail_subject'), body) }).then(
      () => setMailSent(true),
      (error) => setMailError(errorMessage(error)),
    );
  };

  return (
    <Dialog onKapat={onKapat} baslikId="destek-baslik" sinif="yardim-pencere destek" portal>
      <DialogHeader id="destek-baslik" title={translate('help.support_title')} onClose={onKapat} />
      <p>{translate('help.support_body')}</p>
      <section className="yardim-bolum" aria-labelledby="destek-eposta">
        <h3 id="destek-eposta">{translate('help.mail_title')}</h3>
        <div className="yardim-satir">
          <Button variant="primary" onClick={writeMail}>
            {translate('help.mail')}
          </Button>
        </div>
        {mailSent && (
          <p className="soluk" role="status">
            {translate('help.mail_opened')}
          </p>
        )}
        {mailError && <ErrorLine>{mailError}</ErrorLine>}
        <p className="yardim-adres">
          <span>{translate('help.mail_fallback')}</span> <code>{SUPPORT_EMAIL}</code>{' '}
          <Button variant="ghost" onClick={() => copy(SUPPORT_EMAIL)}>
            {translate(copied ? 'help.copied' : 'help.copy_address')}
          </Button>
        </p>
      </section>
      <section className="yardim-bolum" aria-labelledby="destek-rapor">
        <h3 id="destek-rapor">{translate('help.report_title')}</h3>
        <p className="soluk">{translate(topic === 'oneri' ? 'help.report_idea' : 'help.report_body')}</p>
        <div className="yardim-satir">
          <Button onClick={() => setFeedback(true)}>{translate('help.feedback')}</Button>
          <Button onClick={() => setTroubleshooting(true)}>{translate('help.troubleshooting')}</Button>
        </div>
      </section>
      {feedback && <FeedbackForm topic={topic} onKapat={() => setFeedback(false)} />}
      {troubleshooting && <TroubleshootingView onKapat={() => setTroubleshooting(false)} />}
    </Dialog>
  );
}

export function SystemInfoDialog({ onKapat }: { onKapat(): void }) {
  const report = useCommandText<string>('sistem_bilgisi');
  const [copied, copy] = useCopied();
  const [troubleshooting, setTroubleshooting] = useState(false);
  return (
    <Dialog onKapat={onKapat} baslikId="sistem-baslik" sinif="yardim-pencere sistem-bilgisi" portal>
      <DialogHeader id="sistem-baslik" title={translate('help.system_title')} onClose={onKapat} />
      <p className="soluk">{translate('help.system_body')}</p>
      {report.error && <ErrorLine>{report.error}</ErrorLine>}
      {report.loading && <p>{translate('common.loading')}</p>}
      {report.text !== null && <pre className="yardim-metin sistem-metin">{report.text}</pre>}
      <div className="onay-dugmeler">
        <Button onClick={() => setTroubleshooting(true)}>{translate('help.troubleshooting')}</Button>
        <Button variant="primary" disabled={report.text === null} onClick={() => report.text !== null && copy(report.text)}>
          {translate(copied ? 'help.copied' : 'help.copy')}
        </Button>
      </div>
      {troubleshooting && <TroubleshootingView onKapat={() => setTroubleshooting(false)} />}
    </Dialog>
  );
}
