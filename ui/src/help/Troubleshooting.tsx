import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { useCommandText, useCopied } from './useCommandText';

/** The troubleshooting view shows this many of the log's last lines. */
export const TROUBLESHOOTING_LINES = 200;

/** The end of the log, and the ways to the log file and the library folder. */
export function TroubleshootingView({ onKapat }: { onKapat(): void }) {
  const services = useServices();
  const log = useCommandText<string>('read_log', { lines: TROUBLESHOOTING_LINES });
  const [actionError, setActionError] = useState<string | null>(null);
  const [copied, copy] = useCopied();
  const pre = useRef<HTMLPreElement>(null);

  // The newest lines are the ones that matter: show the end first.
  useEffect(() => {
    if (pre.current) pre.current.scrollTop = pre.current.scrollHeight;
  }, [log.text]);

  const run = (command: string) => {
    setActionError(null);
    services.invoke(command).catch((error) => setActionError(errorMessage(error)));
  };

  return (
    <Dialog onKapat={onKapat} baslikId="sorun-baslik" sinif="yardim-pencere sorun-giderme" portal>
      <DialogHeader id="sorun-baslik" title={translate('log.title')} onClose={onKapat} />
      <p className="soluk">{translate('log.body', { count: TROUBLESHOOTING_LINES })}</p>
      {log.error && <ErrorLine>{log.error}</ErrorLine>}
      {log.text === null && log.loading && <p>{translate('common.loading')}</p>}
      {log.text !== null &&
        (log.text === '' ? (
          <p className="soluk">{translate('log.empty')}</p>
        ) : (
          <pre ref={pre} className="yardim-metin gunluk-metin" tabIndex={0} aria-label={translate('log.lines_label')}>
            {log.text}
          </pre>
        ))}
      {actionError && <ErrorLine>{actionError}</ErrorLine>}
      <div className="onay-dugmeler">
        <Button onClick={() => run('reveal_log')}>{translate('log.reveal')}</Button>
        <Button onClick={() => run('kutuphane_klasorunu_goster')}>{translate('log.library_folder')}</Button>
        <Button onClick={log.reload} disabled={log.loading}>
          {translate('log.refresh')}
        </Button>
        <Button variant="primary" disabled={!log.text} onClick={() => log.text && copy(log.text)}>
          {translate(copied ? 'help.copied' : 'help.copy')}
        </Button>
      </div>
    </Dialog>
  );
}
