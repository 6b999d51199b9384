import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { subscribeThenRead } from '../bridge/machine';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { Dialog } from '../layers/Dialog';
import { cx } from '../widgets/cx';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { halfDoneRow, readStatusList, type HalfDoneRow, type TransferStatus } from './halfDone';
import { kindKey, transferFailureText } from './results';
import { TransferSummary } from './TransferSummary';
import { importRun } from '../import/run';

const TOAST_MS = 6000;

const backendText = transferFailureText;

/** The job panel's rows of half-done transfers, after the job-table rows. */
export function HalfDoneRows({ rows, onButton }: { rows: HalfDoneRow[]; onButton(command: string, id: string): void }) {
  return (
    <ul className="yarim-satirlar">
      {rows.map((row) => (
        <li key={row.key} className={cx('yarim-satir', row.paused && 'yarim-duraklatildi')} data-key={row.key}>
          <div className="yarim-ust">
            <span className="yarim-baslik">{row.title}</span>
            {row.rightLabel && <span className="yarim-sag">{row.rightLabel}</span>}
          </div>
          <progress max={100} value={Math.floor(row.ratio * 100)} aria-label={row.title} />
          <p className={cx('yarim-alt', row.subtitle.error && 'hata-metni')}>{row.subtitle.text}</p>
          <div className="yarim-dugmeler">
            {row.buttons.map((b) => (
              <Button key={b.label} variant={b.label === 'devam' ? 'primary' : 'ghost'} onClick={() => onButton(b.command, row.id)}>
                {translate(`transfer.button.${b.label}`)}
              </Button>
            ))}
          </div>
        </li>
      ))}
    </ul>
  );
}

export function useHalfDoneTransfers(): { rows: HalfDoneRow[]; act(command: string, id: string): void } {
  const services = useServices();
  const [list, setList] = useState<TransferStatus[]>([]);
  useEffect(() => subscribeThenRead(services, 'yarim-aktarim', 'yarim_aktarimlar', setList, readStatusList), [services]);
  const act = useCallback(
    (command: string, id: string) => {
      // the backend answers with a fresh list as an event
      services.invoke(command, { id }).catch((error) => duyur(errorMessage(error), 'acil'));
    },
    [services],
  );
  const rows = list.map((s) => halfDoneRow(s, backendText)).filter((r): r is HalfDoneRow => r !== null);
  return { rows, act };
}

interface Toast {
  id: number;
  text: string;
}

interface Finished {
  komut: string;
  hedef: string;
  sonuc: unknown;
  hata: string | null;
}

/**
 * Resumed transfers: the half-done list, the notices when one resumes and the
 * result when a resumed one ends.
 */
export function TransferCenter() {
  const services = useServices();
  const { rows, act } = useHalfDoneTransfers();
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [finished, setFinished] = useState<Finished | null>(null);
  const serial = useRef(0);

  useEffect(() => {
    const stops = [
      services.dinle('aktarim-surdu', (payload) => {
        const p = (payload ?? {}) as { komut?: unknown; ad?: unknown; neden?: unknown };
        const kind = translate(kindKey(String(p.komut ?? '')));
        const values = { name: String(p.ad ?? ''), kind };
        const text = translate(p.neden === 'onaylandi' ? 'transfer.resuming' : 'transfer.resumed', values);
        duyur(text);
        if (p.neden === 'geri_geldi') {
          const id = ++serial.current;
          setToasts((t) => [...t, { id, text }]);
          setTimeout(() => setToasts((t) => t.filter((x) => x.id !== id)), TOAST_MS);
        }
      }),
      services.dinle('aktarim-surdu-bitti', (payload) => {
        // The import screen shows a resumed offload's result itself, where its progress ran.
        if (importRun.current().resumed) return;
        const p = (payload ?? {}) as Partial<Finished>;
        setFinished({
          komut: String(p.komut ?? ''),
          hedef: String(p.hedef ?? ''),
          sonuc: p.sonuc ?? null,
          hata: typeof p.hata === 'string' ? p.hata : null,
        });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [services]);

  return (
    <>
      {rows.length > 0 && (
        <aside className="yarim-panel" aria-labelledby="yarim-baslik">
          <h2 id="yarim-baslik">{translate('transfer.half_done_title')}</h2>
          <HalfDoneRows rows={rows} onButton={act} />
        </aside>
      )}
      {toasts.length > 0 && (
        <div className="toast-yeri">
          {toasts.map((t) => (
            <p key={t.id} className="toast" role="status">
              {t.text}
            </p>
          ))}
        </div>
      )}
      {finished && (
        <Dialog onKapat={() => setFinished(null)} baslikId="aktarim-sonuc-baslik" sinif="aktarim-sonuc">
          <DialogHeader
            id="aktarim-sonuc-baslik"
            title={translate('transfer.result.title', { kind: translate(kindKey(finished.komut)) })}
            onClose={() => setFinished(null)}
          />
          {finished.hata !== null ? (
            <ErrorLine>{backendText(finished.hata)}</ErrorLine>
          ) : (
            <TransferSummary komut={finished.komut} sonuc={finished.sonuc} hedef={finished.hedef} />
          )}
        </Dialog>
      )}
    </>
  );
}
