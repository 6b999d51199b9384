import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { hasKey, translate } from '../i18n/i18n';
import { Confirm, Dialog } from '../layers/Dialog';
import { Button, Chip, ErrorLine, DialogHeader } from '../widgets/widgets';
import { Slot } from '../app/slots';
import { formatMegabytes } from '../transfer/quickCopy';
import {
  COMING_SOON,
  entryName,
  readCatalog,
  readEngines,
  SENSE_PLUGINS,
  switchCall,
  type CatalogEntry,
  type EngineStatus,
} from './catalog';
import { engineHint, SenseModelsNote } from './MissingModels';
import { ModelList } from './ModelList';
import { RunDialog } from './RunDialog';
import { RunHistory } from './RunHistory';
import './plugins.css';

/** A capability in the user's words where the dictionaries know it, else as the plugin names it. */
function capabilityName(name: string): string {
  const key = `plugins.capability.${name}`;
  return hasKey(key) ? translate(key) : name;
}

interface PanelProps {
  onKapat(): void;
  /** The switches or the installed plugins changed. */
  onChanged(): void;
  /** The chosen clips of the library, what a run works on. */
  selection: readonly number[];
  /** A run was applied or undone: the library shows other tags and notes. */
  onCatalogueChanged(): void;
}

export function PluginsPanel({ onKapat, onChanged, selection, onCatalogueChanged }: PanelProps) {
  const services = useServices();
  const [entries, setEntries] = useState<CatalogEntry[] | null>(null);
  const [engines, setEngines] = useState<EngineStatus[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [uninstalling, setUninstalling] = useState<CatalogEntry | null>(null);
  const [running, setRunning] = useState<CatalogEntry | null>(null);
  const [historyRevision, setHistoryRevision] = useState(0);

  const reload = useCallback(async () => {
    const [catalog, status] = await Promise.allSettled([services.invoke('plugin_catalog'), services.invoke('plugins_status')]);
    if (catalog.status === 'fulfilled') setEntries(readCatalog(catalog.value));
    else setError(errorText(catalog.reason));
    if (status.status === 'fulfilled') setEngines(readEngines(status.value));
  }, [services]);

  useEffect(() => {
    reload();
  }, [reload]);

  // Every change reloads the panel and what the rest of the page shows of the plugins.
  const act = async (command: string, args: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await services.invoke(command, args);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
      await reload();
      onChanged();
    }
  };

  const changed = () => {
    reload();
    onChanged();
  };

  return (
    <Dialog onKapat={onKapat} baslikId="eklentiler-baslik" sinif="eklentiler">
      <DialogHeader id="eklentiler-baslik" title={translate('plugins.title')} onClose={onKapat} />
      {error && <ErrorLine>{error}</ErrorLine>}
      <p className="eklenti-not">{translate('plugins.sense_together')}</p>
      {entries && <SenseModelsNote entries={entries} />}
      <ul className="eklenti-liste">
        {(entries ?? []).map((entry) => (
          <PluginRow
            key={entry.id}
            entry={entry}
            engine={engines.find((e) => e.id === entry.id)}
            busy={busy}
            onSwitch={(on) => {
              const call = switchCall(entry, on);
              if (call) act(call.command, call.args);
            }}
            onReveal={() => act('plugin_reveal_folder', { id: entry.id })}
            onUninstall={() => setUninstalling(entry)}
            onRun={() => setRunning(entry)}
            onModelsChanged={changed}
            onError={setError}
          />
        ))}
      </ul>
      <RunHistory revision={historyRevision} onUndone={onCatalogueChanged} />
      {running && (
        <RunDialog
          entry={running}
          selection={selection}
          onKapat={() => setRunning(null)}
          onApplied={() => {
            setHistoryRevision((n) => n + 1);
            onCatalogueChanged();
          }}
        />
      )}
      {uninstalling && (
        <Confirm
          baslik={translate('plugins.uninstall_title', { name: uninstalling.name })}
          aciklama={translate('plugins.uninstall_body')}
          onayEtiketi={translate('plugins.uninstall')}
          yikici
          onVazgec={() => setUninstalling(null)}
          onOnay={async () => {
            await act('uninstall_plugin', { id: uninstalling.id });
            setUninstalling(null);
          }}
        />
      )}
    </Dialog>
  );
}

interface RowProps {
  entry: CatalogEntry;
  engine?: EngineStatus;
  busy: boolean;
  onSwitch(on: boolean): void;
  onReveal(): void;
  onUninstall(): void;
  onRun(): void;
  onModelsChanged(): void;
  onError(text: string): void;
}

function PluginRow({ entry, engine, busy, onSwitch, onReveal, onUninstall, onRun, onModelsChanged, onError }: RowProps) {
  const name = entryName(entry);
  const soon = COMING_SOON.includes(entry.id);
  const external = entry.kind === 'external';
  const byline = [
    entry.version && translate('plugins.version', { version: entry.version }),
    entry.author && translate('plugins.by_author', { author: entry.author }),
  ]
    .filter(Boolean)
    .join(' · ');
  return (
    <li className="eklenti-satir" data-plugin={entry.id}>
      <div className="eklenti-ust">
        <div className="eklenti-kimlik">
          <span className="eklenti-ad">{name}</span>
          {byline && <span className="eklenti-imza">{byline}</span>}
        </div>
        {soon && <Chip tone="sessiz">{translate('plugins.coming_soon')}</Chip>}
        {SENSE_PLUGINS.includes(entry.id) && <Chip tone="sessiz">{translate('plugins.sense.name')}</Chip>}
        {!external && (
          <label className="eklenti-anahtar">
            <input
              type="checkbox"
              role="switch"
              aria-label={translate('plugins.switch_label', { name })}
              checked={soon ? false : entry.enabled}
              disabled={soon || busy}
              onChange={(event) => onSwitch(event.target.checked)}
            />
          </label>
        )}
      </div>
      {entry.description && <p className="eklenti-aciklama">{entry.description}</p>}
      {entry.id === 'proof' && <Slot name="eklentiler.eylem" entry={entry} />}
      {entry.enables.length > 0 && (
        <p className="eklenti-saglar">{translate('plugins.enables', { list: entry.enables.map(capabilityName).join(', ') })}</p>
      )}
      <p className="eklenti-hazirlik">
        <span className={`eklenti-durum eklenti-durum-${entry.modelStatus}`}>{translate(`plugins.status.${entry.modelStatus}`)}</span>
        {entry.reason && <span className="eklenti-neden">{entry.reason}</span>}
      </p>
      {engine && (
        <p className="eklenti-motor">
          {engineHint(entry, engine) && <span className="eklenti-ipucu">{engineHint(entry, engine)}</span>}
          <span>{translate('plugins.produced', { count: engine.produced })}</span>
          {entry.downloadMb !== undefined && <span>{translate('plugins.download_mb', { size: formatMegabytes(entry.downloadMb) })}</span>}
        </p>
      )}
      {external && entry.hasModels && <ModelList entry={entry} onChanged={onModelsChanged} onError={onError} />}
      {external && (
        <div className="eklenti-eylemler">
          <Button
            variant="primary"
            disabledReason={entry.runnable ? undefined : (entry.reason ?? translate('plugins.run.not_runnable'))}
            onClick={onRun}
          >
            {translate('plugins.run.open')}
          </Button>
          <Button variant="ghost" disabled={busy} onClick={onReveal}>
            {translate('plugins.reveal')}
          </Button>
          <Button variant="yikici" disabled={busy} onClick={onUninstall}>
            {translate('plugins.uninstall')}
          </Button>
        </div>
      )}
    </li>
  );
}
