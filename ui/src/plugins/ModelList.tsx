import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { formatGigabytes, formatMegabytes } from '../transfer/quickCopy';
import { Button, Chip } from '../widgets/widgets';
import { downloadProgress, percent, readModels, type CatalogEntry, type DownloadProgress, type ModelOption } from './catalog';
import { downloadIdOf } from './downloadId';

/** The model options of one installed plugin: choose, download, pause and remove. */
export function ModelList({ entry, onChanged, onError }: { entry: CatalogEntry; onChanged(): void; onError(text: string): void }) {
  const services = useServices();
  const [options, setOptions] = useState<ModelOption[]>([]);
  const [running, setRunning] = useState<Record<string, DownloadProgress>>({});
  const [paused, setPaused] = useState<ReadonlySet<string>>(() => new Set());

  const reload = useCallback(
    () =>
      services.invoke('plugin_models', { id: entry.id }).then(
        (answer) => setOptions(readModels(answer)),
        (failure) => onError(errorText(failure)),
      ),
    [services, entry.id, onError],
  );
  useEffect(() => {
    reload();
  }, [reload]);

  useEffect(
    () =>
      services.dinle('progress', (payload) => {
        const p = downloadProgress(payload, entry.id);
        if (p) setRunning((r) => (p.option in r ? { ...r, [p.option]: p } : r));
      }),
    [services, entry.id],
  );

  const finish = async () => {
    await reload();
    onChanged();
  };

  const call = async (command: string, model: string) => {
    try {
      await services.invoke(command, { id: entry.id, model });
    } catch (failure) {
      onError(errorText(failure));
    }
    await finish();
  };

  const download = async (model: string) => {
    setPaused((p) => new Set([...p].filter((m) => m !== model)));
    setRunning((r) => ({ ...r, [model]: { option: model, done: 0, total: 0 } }));
    try {
      // answers once the file is in place or the download paused
      await services.invoke('plugin_download_model', { id: entry.id, model });
    } catch (failure) {
      onError(errorText(failure));
    }
    setRunning(({ [model]: _, ...rest }) => rest);
    await finish();
  };

  const pause = (model: string) => {
    setPaused((p) => new Set([...p, model]));
    services.invoke('pause_download', { id: downloadIdOf(entry.id, model) }).catch(() => {});
  };

  return (
    <section className="eklenti-modeller" aria-label={translate('plugins.models')}>
      <h4>{translate('plugins.models')}</h4>
      <ul>
        {options.map((o) => {
          const progress = running[o.id];
          // a partial file left by a pause: the catalogue reports the chosen option as downloading
          const resumable = paused.has(o.id) || (o.selected && !o.installed && entry.modelStatus === 'downloading');
          return (
            <li key={o.id} className="eklenti-model" data-model={o.id}>
              <div className="eklenti-model-ust">
                <span className="eklenti-model-ad">{o.label}</span>
                {o.selected && <Chip tone="klasor">{translate('plugins.model_selected')}</Chip>}
                {o.installed && <Chip tone="uretilmis">{translate('plugins.model_installed')}</Chip>}
              </div>
              <span className="eklenti-model-olcu">
                {translate('plugins.model_size', { size: formatMegabytes(o.sizeMb), ram: formatGigabytes(o.ramGb) })}
              </span>
              {o.does.length > 0 && <span className="eklenti-model-yapar">{o.does.join(', ')}</span>}
              {progress && (
                <progress
                  className="eklenti-model-cubuk"
                  max={100}
                  value={percent(progress)}
                  aria-label={translate('plugins.downloading', { percent: percent(progress) })}
                />
              )}
              <div className="eklenti-model-eylemler">
                {!o.selected && (
                  <Button variant="ghost" onClick={() => call('plugin_select_model', o.id)}>
                    {translate('plugins.select')}
                  </Button>
                )}
                {progress ? (
                  <>
                    <span className="eklenti-model-yuzde">{translate('plugins.downloading', { percent: percent(progress) })}</span>
                    <Button variant="ghost" onClick={() => pause(o.id)}>
                      {translate('plugins.pause')}
                    </Button>
                  </>
                ) : (
                  o.downloadable &&
                  !o.installed && (
                    <Button variant={o.selected ? 'primary' : 'secondary'} onClick={() => download(o.id)}>
                      {translate(resumable ? 'plugins.resume' : 'plugins.download')}
                    </Button>
                  )
                )}
                {o.installed && !progress && (
                  <Button variant="ghost" onClick={() => call('plugin_remove_model', o.id)}>
                    {translate('plugins.remove_model')}
                  </Button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
