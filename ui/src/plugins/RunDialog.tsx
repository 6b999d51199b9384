import { useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { entryName, type CatalogEntry } from './catalog';
import {
  chosenItems,
  groupByClip,
  PROPOSAL_KINDS,
  readRunResult,
  runIds,
  runTargets,
  wantedKinds,
  type RunResult,
  type RunTarget,
} from './runs';

type Phase = { tur: 'form' } | { tur: 'running' } | { tur: 'review'; result: RunResult } | { tur: 'applied'; result: RunResult };

/** Counts of what an application wrote, only those above zero. */
export function appliedSummary(result: RunResult): string {
  const parts = (['tags', 'collections', 'notes', 'ratings', 'titles', 'findings'] as const)
    .filter((k) => result[k] > 0)
    .map((k) => translate(`plugins.run.count_${k}`, { count: result[k] }));
  return parts.length
    ? translate('plugins.run.applied', { clips: result.clips, list: parts.join(', ') })
    : translate('plugins.run.nothing_changed');
}

export function RunDialog({
  entry,
  selection,
  onKapat,
  onApplied,
}: {
  entry: CatalogEntry;
  selection: readonly number[];
  onKapat(): void;
  onApplied(): void;
}) {
  const services = useServices();
  const targets = runTargets(entry.scopes, selection.length);
  const [target, setTarget] = useState<RunTarget | null>(targets[0] ?? null);
  const [kinds, setKinds] = useState<ReadonlySet<string>>(() => new Set(PROPOSAL_KINDS));
  const [phase, setPhase] = useState<Phase>({ tur: 'form' });
  const [chosen, setChosen] = useState<ReadonlySet<number>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const name = entryName(entry);

  const run = async () => {
    if (!target || kinds.size === 0) return;
    setError(null);
    setPhase({ tur: 'running' });
    try {
      const answer = await services.invoke('plugin_run', {
        id: entry.id,
        ids: runIds(target, selection),
        proposalKinds: wantedKinds(kinds),
      });
      const result = readRunResult(answer);
      setChosen(new Set(result.proposals.map((_, i) => i)));
      setPhase({ tur: 'review', result });
    } catch (failure) {
      setError(errorText(failure));
      setPhase({ tur: 'form' });
    }
  };

  const apply = async (result: RunResult) => {
    setApplying(true);
    setError(null);
    try {
      const answer = await services.invoke('plugin_apply', { id: entry.id, items: chosenItems(result.proposals, chosen) });
      setPhase({ tur: 'applied', result: readRunResult(answer) });
      onApplied();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setApplying(false);
    }
  };

  const toggle = <T,>(set: ReadonlySet<T>, item: T, on: boolean): ReadonlySet<T> => {
    const next = new Set(set);
    if (on) next.add(item);
    else next.delete(item);
    return next;
  };

  const running = phase.tur === 'running';
  return (
    <Dialog onKapat={() => !running && onKapat()} kapanabilir={!running} baslikId="eklenti-calistir-baslik" sinif="eklenti-calistir" portal>
      <DialogHeader id="eklenti-calistir-baslik" title={translate('plugins.run.title', { name })} onClose={running ? undefined : onKapat} />
      {error && <ErrorLine>{error}</ErrorLine>}
      {(phase.tur === 'form' || running) && (
        <div className="eklenti-calistir-form">
          <fieldset disabled={running}>
            <legend>{translate('plugins.run.on')}</legend>
            {targets.length === 0 && <p className="eklenti-not">{translate('plugins.run.choose_clips')}</p>}
            {targets.map((t) => (
              <label key={t}>
                <input type="radio" name="eklenti-kapsam" checked={target === t} onChange={() => setTarget(t)} />
                {t === 'archive' ? translate('plugins.run.archive') : translate('plugins.run.selection', { count: selection.length })}
              </label>
            ))}
          </fieldset>
          <fieldset disabled={running}>
            <legend>{translate('plugins.run.kinds')}</legend>
            {PROPOSAL_KINDS.map((k) => (
              <label key={k}>
                <input type="checkbox" checked={kinds.has(k)} onChange={(e) => setKinds(toggle(kinds, k, e.target.checked))} />
                {translate(`plugins.kind.${k}`)}
              </label>
            ))}
          </fieldset>
          <div className="onay-dugmeler">
            {running ? (
              <>
                <span className="eklenti-calisiyor" role="status">
                  {translate('plugins.run.running')}
                </span>
                <Button onClick={() => services.invoke('plugin_cancel', { id: entry.id }).catch(() => {})}>
                  {translate('plugins.run.stop')}
                </Button>
              </>
            ) : (
              <Button
                variant="primary"
                disabledReason={
                  !target ? translate('plugins.run.choose_clips') : kinds.size === 0 ? translate('plugins.run.choose_kind') : undefined
                }
                onClick={run}
              >
                {translate('plugins.run.start')}
              </Button>
            )}
          </div>
        </div>
      )}
      {phase.tur === 'review' && (
        <div className="eklenti-sonuc">
          <RunNotes result={phase.result} />
          {phase.result.proposals.length === 0 ? (
            <p>{translate('plugins.run.no_proposals')}</p>
          ) : (
            <ul className="eklenti-oneriler">
              {groupByClip(phase.result.proposals).map((group) => (
                <li key={group.clip} className="eklenti-oneri-klip" data-clip={group.clip}>
                  <span className="eklenti-oneri-ad">{group.name}</span>
                  <ul>
                    {group.items.map(({ index, proposal }) => (
                      <li key={index} className="eklenti-oneri">
                        <label>
                          <input
                            type="checkbox"
                            checked={chosen.has(index)}
                            onChange={(e) => setChosen(toggle(chosen, index, e.target.checked))}
                          />
                          <span className="eklenti-oneri-tur">{translate(`plugins.kind.${proposal.kind}`)}</span>
                          <span className="eklenti-oneri-deger">{proposal.value}</span>
                        </label>
                        {proposal.previous && (
                          <span className="eklenti-oneri-onceki">{translate('plugins.run.previous', { value: proposal.previous })}</span>
                        )}
                        {proposal.kanit && <span className="eklenti-oneri-kanit">{proposal.kanit}</span>}
                      </li>
                    ))}
                  </ul>
                </li>
              ))}
            </ul>
          )}
          <div className="onay-dugmeler">
            <Button onClick={onKapat}>{translate('common.cancel')}</Button>
            {phase.result.proposals.length > 0 && (
              <Button
                variant="primary"
                disabled={applying}
                disabledReason={chosen.size === 0 ? translate('plugins.run.choose_proposal') : undefined}
                onClick={() => apply(phase.result)}
              >
                {translate('plugins.run.apply', { count: chosen.size })}
              </Button>
            )}
          </div>
        </div>
      )}
      {phase.tur === 'applied' && (
        <div className="eklenti-sonuc">
          <p role="status">{appliedSummary(phase.result)}</p>
          <div className="onay-dugmeler">
            <Button variant="primary" onClick={onKapat}>
              {translate('plugins.run.done')}
            </Button>
          </div>
        </div>
      )}
    </Dialog>
  );
}

/** A clip that is gone comes back as a message key; a plugin's own text stands as it is. */
function issueText(message: string): string {
  return message.startsWith('corvak:error:') ? errorText(message) : message;
}

function RunNotes({ result }: { result: RunResult }) {
  const services = useServices();
  const folder = result.outputFolder;
  return (
    <>
      {result.cancelled && <p className="eklenti-not">{translate('plugins.run.cancelled')}</p>}
      {result.message && <p className="eklenti-mesaj">{result.message}</p>}
      {result.issues.length > 0 && (
        <ul className="eklenti-sorunlar">
          {result.issues.map((issue, i) => (
            <li key={i}>{issue.name ? `${issue.name}: ${issueText(issue.message)}` : issueText(issue.message)}</li>
          ))}
        </ul>
      )}
      {folder && (
        <p className="eklenti-cikti">
          <span>{translate('plugins.run.output', { path: folder })}</span>
          <Button variant="baglanti" onClick={() => services.invoke('reveal_in_folder', { path: folder }).catch(() => {})}>
            {translate('plugins.reveal')}
          </Button>
        </p>
      )}
    </>
  );
}
