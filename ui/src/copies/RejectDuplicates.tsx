import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { checkPercent, readCheckResult, resultLines, type CopyCheckResult } from './copyCheck';

interface Summary {
  gruplar: number;
  kopya: number;
  iki_keep: number;
}

type Phase =
  | { tur: 'ozet'; summary: Summary | null }
  | { tur: 'kontrol'; percent: number }
  | { tur: 'sonuc'; result: CopyCheckResult }
  | { tur: 'hata'; text: string };

/** The byte check and its result, shared by the bulk rejection and the comparison view. */
export function useCopyCheck(onRejected: () => void) {
  const services = useServices();
  const [phase, setPhase] = useState<Phase>({ tur: 'ozet', summary: null });
  const checking = useRef(false);

  const run = (command: string, args: object = {}) => {
    checking.current = true;
    setPhase({ tur: 'kontrol', percent: 0 });
    const stop = services.dinle('kopya-dogrulama', (payload) => {
      if (checking.current) setPhase({ tur: 'kontrol', percent: checkPercent(payload as object, false) });
    });
    return services
      .invoke(command, args)
      .then(
        (raw) => {
          const result = readCheckResult(raw);
          setPhase({ tur: 'sonuc', result });
          if (result.elenen.length > 0) onRejected();
        },
        (error) => setPhase({ tur: 'hata', text: errorMessage(error) }),
      )
      .finally(() => {
        checking.current = false;
        stop();
      });
  };
  const stopCheck = () => runQuietly(() => services.invoke('kopya_dogrulama_iptal'));
  return { phase, setPhase, run, stopCheck, checking };
}

export function CheckPhase({ phase, onStop }: { phase: Phase; onStop(): void }) {
  if (phase.tur === 'kontrol') {
    return (
      <div className="kopya-kontrol">
        <p>{translate('kopyaele.dogruluyor', { percent: phase.percent })}</p>
        <progress max={100} value={phase.percent} aria-label={translate('kopyaele.dogruluyor', { percent: phase.percent })} />
        <p className="soluk">{translate('kopyaele.dogruluyor_not')}</p>
        <Button onClick={onStop}>{translate('kopyaele.durdur')}</Button>
      </div>
    );
  }
  if (phase.tur === 'sonuc') {
    return (
      <ul className="sonuc-satirlar">
        {resultLines(phase.result).map((line) => (
          <li key={line.key}>{translate(line.key, line.params)}</li>
        ))}
      </ul>
    );
  }
  if (phase.tur === 'hata') {
    return <ErrorLine>{phase.text}</ErrorLine>;
  }
  return null;
}

/** Rejects every planned copy of every duplicate group after the byte check. */
export function RejectDuplicatesDialog({ onKapat, onRejected }: { onKapat(): void; onRejected(): void }) {
  const services = useServices();
  const { phase, setPhase, run, stopCheck, checking } = useCopyCheck(onRejected);

  useEffect(() => {
    let alive = true;
    services.invoke<Summary>('kopya_toplu_ozet').then(
      (summary) =>
        alive &&
        setPhase({
          tur: 'ozet',
          summary: { gruplar: Number(summary?.gruplar) || 0, kopya: Number(summary?.kopya) || 0, iki_keep: Number(summary?.iki_keep) || 0 },
        }),
      (error) => alive && setPhase({ tur: 'hata', text: errorMessage(error) }),
    );
    return () => {
      alive = false;
    };
  }, [services, setPhase]);

  const close = () => {
    // closing while the check runs stops it
    if (checking.current) stopCheck();
    onKapat();
  };

  return (
    <Dialog onKapat={close} baslikId="kopyaele-baslik" sinif="kopyaele">
      <DialogHeader id="kopyaele-baslik" title={translate('kopyaele.baslik')} onClose={close} />
      {phase.tur === 'ozet' ? (
        phase.summary === null ? (
          <p className="soluk">{translate('common.loading')}</p>
        ) : (
          <>
            <p>{phase.summary.kopya > 0 ? translate('kopyaele.onay', { count: phase.summary.kopya }) : translate('kopyaele.bos')}</p>
            {phase.summary.kopya > 0 && <p className="soluk">{translate('kopyaele.onay_not')}</p>}
            {phase.summary.iki_keep > 0 && (
              <p className="soluk">{translate('kopyaele.onay_iki_keep', { count: phase.summary.iki_keep })}</p>
            )}
            <div className="onay-dugmeler">
              <Button data-autofocus onClick={close}>
                {translate('common.cancel')}
              </Button>
              {phase.summary.kopya > 0 && (
                <Button variant="yikici" onClick={() => run('kopyalari_toplu_ele')}>
                  {translate('kopyaele.onayla')}
                </Button>
              )}
            </div>
          </>
        )
      ) : (
        <CheckPhase phase={phase} onStop={stopCheck} />
      )}
    </Dialog>
  );
}
