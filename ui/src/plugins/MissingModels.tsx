import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { currentLanguage, translate } from '../i18n/i18n';
import { modelDownloadPage } from '../sense/modelFiles';
import { formatMegabytes } from '../transfer/quickCopy';
import { Button } from '../widgets/widgets';
import { SENSE_PLUGINS, type CatalogEntry, type EngineStatus } from './catalog';

/** A built-in model still to download, named in the interface language with its size. */
function missingModel(entry: CatalogEntry): string | null {
  if (entry.kind !== 'builtin' || entry.modelStatus !== 'missing' || entry.downloadMb === undefined) return null;
  return translate('plugins.model_with_size', { model: translate(`plugins.model.${entry.id}`), size: formatMegabytes(entry.downloadMb) });
}

/** What a built-in engine still lacks, in the interface language (the logic's own hint is for the log). */
export function engineHint(entry: CatalogEntry, engine: EngineStatus): string | null {
  if (engine.engine === false) return translate('plugins.helper_missing');
  const model = engine.model === true ? null : missingModel(entry);
  if (model) return translate('plugins.model_needed', { model });
  return null;
}

/** Under the Sense note: what switching Sense on analyses, and which model files it still lacks. */
export function SenseModelsNote({ entries }: { entries: CatalogEntry[] }) {
  const services = useServices();
  const missing = entries.filter((e) => SENSE_PLUGINS.includes(e.id)).flatMap((e) => missingModel(e) ?? []);
  return (
    <div className="eklenti-sense-modeller">
      <p>{translate('plugins.sense_will')}</p>
      {missing.length > 0 && (
        <p className="eklenti-eksik-modeller">
          {translate('plugins.sense_lacks', { list: missing.join(', ') })}{' '}
          <Button
            variant="baglanti"
            onClick={() => runQuietly(() => services.invoke('open_url', { url: modelDownloadPage(currentLanguage()) }))}
          >
            {translate('plugins.models_download')}
          </Button>
        </p>
      )}
    </div>
  );
}
