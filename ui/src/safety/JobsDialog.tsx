import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Confirm, Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import {
  backupTo,
  chooseBackupDestination,
  chooseBackupFile,
  countsText,
  momentText,
  readSnapshots,
  readSummary,
  restoreFrom,
  type CatalogueFileResult,
  type CatalogueSummary,
  type JobSnapshot,
} from './files';
import { Working, type RestoreRequest } from './RestoreFlow';

type Busy = null | 'yedek' | 'is' | 'onceki' | 'temizle';
type Asking = null | { tur: 'sil'; job: JobSnapshot } | { tur: 'hepsi' };

const label = (job: JobSnapshot) => job.etiket ?? translate('backup.short');

/**
 * The jobs and backups dialog: a backup to a file of the user's choice, a
 * restore from a file, the library the last restore replaced, and the job
 * snapshots with their restore, delete and clear-all.
 */
export function JobsDialog({
  startBackup,
  onRestore,
  onSwapped,
  onKapat,
}: {
  /** Opened by "back up now": the save dialog comes at once. */
  startBackup?: boolean;
  onRestore(request: RestoreRequest): void;
  onSwapped(result: CatalogueFileResult): void;
  onKapat(): void;
}) {
  const services = useServices();
  const [jobs, setJobs] = useState<JobSnapshot[] | null>(null);
  const [jobsError, setJobsError] = useState<string | null>(null);
  const [previous, setPrevious] = useState<CatalogueSummary | null>(null);
  const [lastBackup, setLastBackup] = useState<number | null | undefined>(undefined);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const [outcome, setOutcome] = useState<{ text: string; path?: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking>(null);

  const loadJobs = useCallback(
    () =>
      services.invoke<unknown>('job_history').then(
        (raw) => {
          setJobs(readSnapshots(raw));
          setJobsError(null);
        },
        (failure) => {
          setJobs([]);
          setJobsError(errorText(failure));
        },
      ),
    [services],
  );
  const loadState = useCallback(() => {
    services.invoke<{ son?: unknown } | null>('backup_state').then(
      (v) => setLastBackup(typeof v?.son === 'number' ? v.son : null),
      () => setLastBackup(null),
    );
  }, [services]);

  useEffect(() => {
    void loadJobs();
    loadState();
    services.invoke<unknown>('previous_catalog').then(
      (raw) => setPrevious(readSummary(raw)),
      () => setPrevious(null),
    );
  }, [services, loadJobs, loadState]);

  const work = async (what: Exclude<Busy, null>, body: () => Promise<void>) => {
    if (busy) return;
    setBusy(what);
    setError(null);
    setOutcome(null);
    try {
      await body();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };

  // The save dialog first; the progress line shows only while the copy is written.
  const backup = async () => {
    if (busy) return;
    let dest: string | null;
    try {
      dest = await chooseBackupDestination(services);
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    if (!dest) return;
    const chosen = dest;
    await work('yedek', async () => {
      const result = await backupTo(services, chosen);
      setOutcome({
        text: translate('backup.saved', { path: result.yol || chosen, count: result.bilgi?.klip ?? 0 }),
        path: result.yol || chosen,
      });
      loadState();
    });
  };

  const autoStarted = useRef(false);
  useEffect(() => {
    if (startBackup && !autoStarted.current) {
      autoStarted.current = true;
      void backup();
    }
    // the backup runs once per opening that asked for it
  }, [startBackup]);

  // The file is only chosen here; the restore flow reads and restores it.
  const restoreFile = async () => {
    setError(null);
    try {
      const path = await chooseBackupFile(services);
      if (path) onRestore({ source: { tur: 'dosya', path } });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const createJob = () =>
    work('is', async () => {
      const trimmed = name.trim();
      await services.invoke('job_create', { label: trimmed === '' ? null : trimmed });
      setName('');
      setOutcome({ text: translate('jobs.created') });
      await loadJobs();
      loadState();
    });

  const goBack = () =>
    work('onceki', async () => {
      onSwapped(await restoreFrom(services, { tur: 'onceki' }));
    });

  const shown = jobs ?? [];
  return (
    <Dialog onKapat={() => !busy && onKapat()} kapanabilir={!busy} baslikId="isler-baslik" sinif="isler-dialog">
      <DialogHeader id="isler-baslik" title={translate('jobs.title')} onClose={() => !busy && onKapat()} />

      <section className="ayar-bolum" aria-labelledby="yedek-baslik">
        <h3 id="yedek-baslik">{translate('backup.section')}</h3>
        {lastBackup !== undefined && (
          <p className="ayar-not">
            {lastBackup === null ? translate('backup.never') : translate('backup.last', { date: momentText(lastBackup) })}
          </p>
        )}
        <div className="guvenlik-dugmeler">
          <Button variant="primary" disabled={busy !== null} onClick={() => void backup()}>
            {translate('backup.make')}
          </Button>
          <Button disabled={busy !== null} onClick={() => void restoreFile()}>
            {translate('backup.restore_file')}
          </Button>
        </div>
        {busy === 'yedek' && <Working label={translate('backup.working')} />}
      </section>

      {previous && (
        <section className="ayar-bolum guvenlik-onceki" aria-labelledby="onceki-baslik">
          <h3 id="onceki-baslik">{translate('backup.previous_title')}</h3>
          <p>{countsText(previous)}</p>
          <div>
            <Button disabled={busy !== null} onClick={() => void goBack()}>
              {translate('backup.previous_action')}
            </Button>
          </div>
          {busy === 'onceki' && <Working label={translate('backup.restoring')} />}
        </section>
      )}

      <section className="ayar-bolum" aria-labelledby="isler-liste-baslik">
        <h3 id="isler-liste-baslik">{translate('jobs.snapshots')}</h3>
        <p className="ayar-not">{translate('jobs.snapshots_note')}</p>
        <div className="guvenlik-dugmeler">
          <label className="guvenlik-ad">
            {translate('jobs.name_label')}
            <input
              value={name}
              maxLength={80}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void createJob();
              }}
            />
          </label>
          <Button disabled={busy !== null} onClick={() => void createJob()}>
            {translate('jobs.create')}
          </Button>
        </div>
        {busy === 'is' && <Working label={translate('jobs.creating')} />}
        {jobsError && <ErrorLine>{jobsError}</ErrorLine>}
        {jobs === null ? (
          <p className="ayar-not">{translate('common.loading')}</p>
        ) : shown.length === 0 ? (
          <p className="ayar-not">{translate('jobs.empty')}</p>
        ) : (
          <ul className="isler-liste">
            {shown.map((job) => (
              <li key={job.ad} data-is={job.ad}>
                <span className="is-ad">{label(job)}</span>
                <span className="soluk">{momentText(job.tarih)}</span>
                <span className={job.okunamaz ? 'hata-metni' : 'soluk'}>
                  {job.okunamaz ? translate('jobs.unreadable') : countsText(job)}
                </span>
                <span className="is-dugmeler">
                  {!job.okunamaz && (
                    <Button
                      variant="ghost"
                      disabled={busy !== null}
                      ariaLabel={translate('jobs.restore_label', { name: label(job), date: momentText(job.tarih) })}
                      onClick={() =>
                        onRestore({
                          source: { tur: 'is', name: job.ad },
                          summary: { sema: 0, klip: job.klip, karar: job.karar, koleksiyon: 0, bayt: job.bayt, tarih: job.tarih },
                        })
                      }
                    >
                      {translate('jobs.restore')}
                    </Button>
                  )}
                  <Button
                    variant="ghost"
                    disabled={busy !== null}
                    ariaLabel={translate('jobs.delete_label', { name: label(job), date: momentText(job.tarih) })}
                    onClick={() => setAsking({ tur: 'sil', job })}
                  >
                    {translate('common.delete')}
                  </Button>
                </span>
              </li>
            ))}
          </ul>
        )}
        {shown.length > 1 && (
          <div>
            <Button variant="yikici" disabled={busy !== null} onClick={() => setAsking({ tur: 'hepsi' })}>
              {translate('jobs.clear_all')}
            </Button>
          </div>
        )}
      </section>

      {outcome && (
        <p role="status" className="guvenlik-sonuc">
          {outcome.text}{' '}
          {outcome.path && (
            <Button variant="ghost" onClick={() => services.invoke('reveal_in_folder', { path: outcome.path }).catch(() => {})}>
              {translate('notifications.action.reveal')}
            </Button>
          )}
        </p>
      )}
      {error && <ErrorLine>{error}</ErrorLine>}

      {asking?.tur === 'sil' && (
        <Confirm
          baslik={translate('jobs.delete_title')}
          aciklama={translate('jobs.delete_body', { name: label(asking.job), date: momentText(asking.job.tarih) })}
          onayEtiketi={translate('common.delete')}
          yikici
          onVazgec={() => setAsking(null)}
          onOnay={async () => {
            const job = asking.job;
            setAsking(null);
            await work('temizle', async () => {
              await services.invoke('job_delete', { name: job.ad });
            });
            await loadJobs();
          }}
        />
      )}
      {asking?.tur === 'hepsi' && (
        <Confirm
          baslik={translate('jobs.clear_all_title')}
          aciklama={translate('jobs.clear_all_body', { count: shown.length })}
          onayEtiketi={translate('jobs.clear_all')}
          yikici
          onVazgec={() => setAsking(null)}
          onOnay={async () => {
            setAsking(null);
            await work('temizle', async () => {
              const removed = await services.invoke<unknown>('job_clear_all');
              setOutcome({ text: translate('jobs.cleared', { count: typeof removed === 'number' ? removed : 0 }) });
            });
            await loadJobs();
            loadState();
          }}
        />
      )}
    </Dialog>
  );
}
