import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices, type PageServices } from '../bridge/services';
import { formatMoment, formatNumber, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { chooseFolders } from '../transfer/folders';
import { formatBytes } from '../transfer/quickCopy';
import { TransferSummary } from '../transfer/TransferSummary';
import { Button, IconButton, ErrorLine, DialogHeader } from '../widgets/widgets';
import {
  importLetsGo,
  probeStillFits,
  PROBES_AT_ONCE,
  readCandidates,
  readProbe,
  readWatched,
  type Candidate,
  type Probe,
  type WatchedFolder,
} from './incoming';
import { Limiter } from './sources';

export const INCOMING_CHANGED = 'gelen-medya-degisti';

/** A list read at once and again whenever the watcher says its candidates changed. */
function useWatcherList<T>(command: string, read: (raw: unknown) => T[]): { list: T[]; reload(): void } {
  const services = useServices();
  const [list, setList] = useState<T[]>([]);
  const reader = useRef(read);
  const reload = useCallback(() => {
    services.invoke(command).then(
      (raw) => setList(reader.current(raw)),
      () => {},
    );
  }, [services, command]);
  useEffect(() => {
    reload();
    return services.dinle(INCOMING_CHANGED, reload);
  }, [services, reload]);
  return { list, reload };
}

const fileName = (path: string) => path.split('/').filter(Boolean).at(-1) ?? path;

/** Asks for the candidates' details, two at a time, keeping only answers that still fit. */
function useProbes(services: PageServices, candidates: Candidate[]): Map<string, Probe> {
  const [probes, setProbes] = useState<Map<string, Probe>>(new Map());
  const latest = useRef(candidates);
  latest.current = candidates;
  const asked = useRef(new Set<string>());
  const limiter = useRef(new Limiter(PROBES_AT_ONCE));
  useEffect(() => {
    for (const c of candidates) {
      const key = `${c.yol}\n${c.boyut}\n${c.mtime}`;
      if (asked.current.has(key)) continue;
      asked.current.add(key);
      limiter.current
        .run(() => services.invoke<unknown>('incoming_media_probe', { path: c.yol }))
        .then(
          (raw) => {
            const probe = readProbe(raw);
            if (probe && probeStillFits(probe, latest.current)) setProbes((m) => new Map(m).set(probe.yol, probe));
          },
          () => {},
        );
    }
  }, [services, candidates]);
  return probes;
}

function probeText(probe: Probe | undefined): string {
  if (!probe) return '…';
  const parts: string[] = [];
  if (probe.sure_ms !== null) parts.push(translate('import.kart.sure', { s: formatNumber(Math.round(probe.sure_ms / 1000)) }));
  if (probe.en !== null && probe.boy !== null) parts.push(`${probe.en}×${probe.boy}`);
  if (probe.video_tarihi !== null) parts.push(formatMoment(probe.video_tarihi));
  return parts.join(' · ');
}

function IncomingPanel({ candidates, onKapat, onRelist }: { candidates: Candidate[]; onKapat(): void; onRelist(): void }) {
  const services = useServices();
  const probes = useProbes(services, candidates);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<unknown>(null);
  const [error, setError] = useState<string | null>(null);

  const acknowledge = (paths: string[]) => services.invoke('incoming_media_acknowledge', { paths }).catch(() => null);
  const importAll = async () => {
    const paths = candidates.map((c) => c.yol);
    if (paths.length === 0 || running) return;
    setRunning(true);
    setError(null);
    try {
      const answer = await services.invoke('import_batch', { kokler: paths.map((path) => ({ path, only: null })) });
      setResult(answer);
      if (importLetsGo(answer)) await acknowledge(paths);
      onRelist();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <Dialog onKapat={onKapat} baslikId="gelen-baslik" sinif="gelen-medya">
      <DialogHeader id="gelen-baslik" title={translate('gelen.baslik')} onClose={onKapat} />
      {result !== null ? (
        <div data-sonuc="import_batch">
          <TransferSummary komut="import_batch" sonuc={result} hedef="" />
        </div>
      ) : (
        <ul className="gelen-liste">
          {candidates.map((c) => (
            <li key={c.yol} data-aday={c.yol}>
              <span className="gelen-ad">{fileName(c.yol)}</span>
              <span className="soluk">{`${fileName(c.kaynak)} · ${formatBytes(c.boyut)}`}</span>
              <span className="gelen-ayrinti soluk">{probeText(probes.get(c.yol))}</span>
            </li>
          ))}
        </ul>
      )}
      {error && <ErrorLine>{error}</ErrorLine>}
      <footer className="pencere-alt">
        {result === null && (
          <>
            <Button variant="ghost" disabled={running} onClick={() => acknowledge(candidates.map((c) => c.yol)).then(onKapat)}>
              {translate('gelen.yoksay')}
            </Button>
            <Button variant="primary" disabled={running || candidates.length === 0} onClick={importAll}>
              {running ? translate('toolbar.working') : translate('gelen.ice_aktar', { count: candidates.length })}
            </Button>
          </>
        )}
        {result !== null && (
          <Button variant="primary" onClick={onKapat}>
            {translate('import.tamam')}
          </Button>
        )}
      </footer>
    </Dialog>
  );
}

/** The top bar's gate: shown while watched folders hold new videos; opens their panel. */
export function IncomingGate({ onRelist }: { onRelist(): void }) {
  const { list } = useWatcherList('incoming_media_candidates', readCandidates);
  const [open, setOpen] = useState(false);
  if (list.length === 0 && !open) return null;
  return (
    <>
      <Button variant="ghost" className="gelen-kapi" ariaExpanded={open} onClick={() => setOpen(true)}>
        {translate('gelen.kapi', { count: list.length })}
      </Button>
      {open && <IncomingPanel candidates={list} onKapat={() => setOpen(false)} onRelist={onRelist} />}
    </>
  );
}

/** The settings' list of watched folders: several added from one dialog, one after another. */
export function WatchedFolders() {
  const services = useServices();
  const { list, reload } = useWatcherList<WatchedFolder>('incoming_media_sources', readWatched);
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    setError(null);
    let folders: string[];
    try {
      folders = await chooseFolders(services, translate('gelen.klasor_sec'));
    } catch (e) {
      setError(errorMessage(e));
      return;
    }
    for (const path of folders) {
      try {
        await services.invoke('incoming_media_add', { path });
      } catch (e) {
        setError(errorMessage(e));
      }
    }
    reload();
  };
  return (
    <section className="ayar-bolum izlenen-klasorler">
      <h3>{translate('gelen.izlenen')}</h3>
      {list.length === 0 ? (
        <p className="soluk">{translate('gelen.izlenen_yok')}</p>
      ) : (
        <ul>
          {list.map((f) => (
            <li key={f.yol} data-izlenen={f.yol}>
              <span>{f.yol}</span>
              <IconButton
                icon="×"
                label={translate('gelen.kaldir', { name: fileName(f.yol) })}
                onClick={() => services.invoke('incoming_media_remove', { path: f.yol }).then(reload, (e) => setError(errorMessage(e)))}
              />
            </li>
          ))}
        </ul>
      )}
      {error && <ErrorLine>{error}</ErrorLine>}
      <Button onClick={add}>{translate('gelen.ekle')}</Button>
    </section>
  );
}
