import './safety.css';
import { useEffect, useRef, useState } from 'react';
import { useServices, type PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { noticeFacts, onFactsChange, updateFacts } from '../notices/store';
import { useQuestionTurn } from '../olcum/firstQuestions';
import { Button, DialogHeader } from '../widgets/widgets';
import {
  BACKUPS_EVENT,
  chooseBackupFile,
  momentText,
  readSnapshot,
  readSummary,
  RESTORE_EVENT,
  type CatalogueSummary,
  type JobSnapshot,
} from './files';
import { JobsDialog } from './JobsDialog';
import { RestoreFlow, Working, type RestoreRequest } from './RestoreFlow';
import { readProxyBudget } from './storage';

type Recovery =
  | { tur: 'bakiliyor'; setAside: string }
  | { tur: 'teklif'; setAside: string; job: JobSnapshot; summary: CatalogueSummary }
  | { tur: 'yok'; setAside: string };

/** The snapshot that can stand in for a library found damaged at start, inspected; none when there is none. */
async function findRecovery(services: PageServices, setAside: string): Promise<Recovery> {
  const job = readSnapshot(await services.invoke<unknown>('catalog_recovery_backup').catch(() => null));
  if (!job) return { tur: 'yok', setAside };
  const summary = readSummary(await services.invoke<unknown>('inspect_backup', { path: job.yol }).catch(() => null));
  return summary ? { tur: 'teklif', setAside, job, summary } : { tur: 'yok', setAside };
}

/**
 * The library's safety net on the page: the jobs and backups dialog, the
 * restore of a file or snapshot, the offer made when the library was found
 * damaged at start, and the notice actions that lead there.
 */
export function SafetyHost() {
  const services = useServices();
  const [dialog, setDialog] = useState<null | { backup: boolean }>(null);
  const [restore, setRestore] = useState<RestoreRequest | null>(null);
  const [recovery, setRecovery] = useState<Recovery | null>(null);
  const asked = useRef(false);
  // the offer waits for a start-up question already on screen rather than be closed by one
  const offerTurn = useQuestionTurn(recovery !== null);

  // Asking for a file to restore: the chooser, then the restore flow with its summary.
  const askForFile = useRef<() => Promise<void>>(async () => {});
  askForFile.current = async () => {
    const path = await chooseBackupFile(services).catch(() => null);
    if (path) setRestore({ source: { tur: 'dosya', path } });
  };

  useEffect(() => {
    const onAction = (e: Event) => {
      const eylem = ((e as CustomEvent).detail as { eylem?: unknown } | null)?.eylem;
      if (eylem === 'restore_backup') void askForFile.current();
      else if (eylem === 'create_backup') setDialog({ backup: true });
      else if (eylem === 'open_backups') setDialog({ backup: false });
    };
    const onOpen = (e: Event) => setDialog({ backup: ((e as CustomEvent).detail as { backup?: unknown } | null)?.backup === true });
    const onRestore = (e: Event) => {
      const path = ((e as CustomEvent).detail as { path?: unknown } | null)?.path;
      if (typeof path === 'string' && path !== '') setRestore({ source: { tur: 'dosya', path } });
      else void askForFile.current();
    };
    window.addEventListener(SCREEN_ACTION_EVENT, onAction);
    window.addEventListener(BACKUPS_EVENT, onOpen);
    window.addEventListener(RESTORE_EVENT, onRestore);
    return () => {
      window.removeEventListener(SCREEN_ACTION_EVENT, onAction);
      window.removeEventListener(BACKUPS_EVENT, onOpen);
      window.removeEventListener(RESTORE_EVENT, onRestore);
    };
  }, []);

  // Once per page life: a library found damaged at start is answered at once, the
  // archived job named, and the preview copies measured against their budget.
  useEffect(() => {
    services.invoke<unknown>('archived_job').then(
      (v) => typeof v === 'string' && v !== '' && updateFacts({ archivedJob: v }),
      () => {},
    );
    void readProxyBudget(services);
    const check = (path: string | null | undefined) => {
      if (!path || asked.current) return;
      asked.current = true;
      setRecovery({ tur: 'bakiliyor', setAside: path });
      void findRecovery(services, path).then(setRecovery);
    };
    check(noticeFacts().corruptPath);
    return onFactsChange((f) => check(f.corruptPath));
  }, [services]);

  const restored = () => {
    setRestore(null);
    setDialog(null);
    // the damaged library stays where it was set aside, and its notice with it
    setRecovery(null);
  };

  return (
    <>
      {dialog && <JobsDialog startBackup={dialog.backup} onRestore={setRestore} onSwapped={restored} onKapat={() => setDialog(null)} />}
      {recovery && !restore && offerTurn && (
        <RecoveryOffer
          recovery={recovery}
          onRestore={setRestore}
          onChooseFile={() => void askForFile.current()}
          onKapat={() => setRecovery(null)}
        />
      )}
      {restore && <RestoreFlow request={restore} onDone={restored} onKapat={() => setRestore(null)} />}
    </>
  );
}

function RecoveryOffer({
  recovery,
  onRestore,
  onChooseFile,
  onKapat,
}: {
  recovery: Recovery;
  onRestore(request: RestoreRequest): void;
  onChooseFile(): void;
  onKapat(): void;
}) {
  return (
    <Dialog onKapat={onKapat} baslikId="kurtarma-baslik" sinif="guvenlik-kucuk">
      <DialogHeader id="kurtarma-baslik" title={translate('backup.recovery_title')} onClose={onKapat} />
      <p>{translate('backup.recovery_body', { path: recovery.setAside })}</p>
      {recovery.tur === 'bakiliyor' && <Working label={translate('backup.recovery_looking')} />}
      {recovery.tur === 'teklif' && (
        <p>
          {translate('backup.recovery_offer', {
            date: momentText(recovery.summary.tarih || recovery.job.tarih),
            count: recovery.summary.klip,
          })}
        </p>
      )}
      {recovery.tur === 'yok' && <p>{translate('backup.recovery_none')}</p>}
      <div className="onay-dugmeler">
        <Button onClick={onKapat}>{translate('backup.later')}</Button>
        <Button
          variant={recovery.tur === 'teklif' ? 'secondary' : 'primary'}
          disabled={recovery.tur === 'bakiliyor'}
          onClick={onChooseFile}
        >
          {translate('backup.restore_file')}
        </Button>
        {recovery.tur === 'teklif' && (
          <Button
            variant="primary"
            data-autofocus
            onClick={() => onRestore({ source: { tur: 'dosya', path: recovery.job.yol }, summary: recovery.summary, recovery: true })}
          >
            {translate('backup.recovery_action')}
          </Button>
        )}
      </div>
    </Dialog>
  );
}
