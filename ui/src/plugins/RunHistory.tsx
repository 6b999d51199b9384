import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatMoment, translate } from '../i18n/i18n';
import { Button, ErrorLine } from '../widgets/widgets';
import { readHistory, type PastRun } from './runs';

/** The newest applied runs, each live one with its own undo. */
export function RunHistory({ revision, onUndone }: { revision: number; onUndone(): void }) {
  const services = useServices();
  const [runs, setRuns] = useState<PastRun[]>([]);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const reload = useCallback(
    () =>
      services.invoke('plugin_history').then(
        (answer) => setRuns(readHistory(answer)),
        (failure) => setError(errorText(failure)),
      ),
    [services],
  );
  useEffect(() => {
    reload();
  }, [reload, revision]);

  const undo = async (run: PastRun) => {
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      const reverted = await services.invoke('plugin_undo', { runId: run.id });
      setNote(translate('plugins.history.undone_count', { count: typeof reverted === 'number' ? reverted : 0, name: run.name }));
      onUndone();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
      await reload();
    }
  };

  if (runs.length === 0 && !error) return null;
  return (
    <section className="eklenti-gecmis" aria-labelledby="eklenti-gecmis-baslik">
      <h3 id="eklenti-gecmis-baslik">{translate('plugins.history.title')}</h3>
      {error && <ErrorLine>{error}</ErrorLine>}
      {note && <p role="status">{note}</p>}
      <ul>
        {runs.map((run) => (
          <li key={run.id} className="eklenti-gecmis-satir" data-run={run.id}>
            <span className="eklenti-gecmis-ad">{run.name || run.plugin}</span>
            <span className="eklenti-gecmis-bilgi">
              {translate('plugins.history.line', { when: formatMoment(run.createdAt), count: run.clips })}
              {run.message && ` · ${run.message}`}
            </span>
            {run.undoneAt !== null ? (
              <span className="eklenti-gecmis-geri">{translate('plugins.history.undone_at', { when: formatMoment(run.undoneAt) })}</span>
            ) : (
              <Button variant="ghost" disabled={busy} onClick={() => undo(run)}>
                {translate('plugins.history.undo')}
              </Button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
