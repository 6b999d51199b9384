import { useEffect, useState } from 'react';
import { normalizeError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, DialogHeader } from '../widgets/widgets';

/** The developer panel opens the performance run with this event. */
export const PERFORMANCE_EVENT = 'corvak:performans-olcumu';

function browserEnv() {
  const grid = () => document.querySelector<HTMLElement>('.grid.virtualized');
  const memory = (navigator as { deviceMemory?: number }).deviceMemory;
  return {
    now: () => performance.now(),
    frame: () => new Promise<number>((r) => requestAnimationFrame(r)),
    grid,
    scrollStats: () => null,
    cores: navigator.hardwareConcurrency || 0,
    memoryGb: typeof memory === 'number' ? memory : null,
    reducedMotion: window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false,
    date: () => new Date(),
  };
}

export function PerformancePanel() {
  const services = useServices();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener(PERFORMANCE_EVENT, onOpen);
    return () => window.removeEventListener(PERFORMANCE_EVENT, onOpen);
  }, []);

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      // the measuring module is loaded only when a run starts
      const { runPerformance, performanceReport } = await import('./olcum');
      setReport(performanceReport(await runPerformance(services, browserEnv())));
    } catch (e) {
      const failure = normalizeError(e);
      setError(translate(failure.key, failure.params));
    } finally {
      setRunning(false);
    }
  };

  if (!open) return null;
  return (
    <Dialog onKapat={() => setOpen(false)} baslikId="olcum-baslik" kapanabilir={!running}>
      <DialogHeader id="olcum-baslik" title={translate('olcum.title')} onClose={() => setOpen(false)} />
      {error && (
        <p className="cokme-hata" role="alert">
          {error}
        </p>
      )}
      {report && <pre className="olcum-rapor">{report}</pre>}
      <div className="onay-dugmeler">
        {report && <Button onClick={() => services.kopyala(report).catch(() => {})}>{translate('crash.copy')}</Button>}
        <Button variant="primary" disabled={running} onClick={run}>
          {translate(running ? 'olcum.running' : 'olcum.run')}
        </Button>
      </div>
    </Dialog>
  );
}
