import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { repairThumbnails } from '../player/repair';
import { LIBRARY_RELOAD_EVENT } from '../app/library';
import { formatBytes } from '../transfer/quickCopy';
import { Button } from '../widgets/widgets';
import { BACKUPS_EVENT } from './files';
import { Working } from './RestoreFlow';
import { CLEARABLE, footprint, noteProxyBudget, readCaches, readShelves, shownShelves, type CacheRow, type ShelfRow } from './storage';

const WARNED = new Set(['isler', 'bozuk']);

/** The storage page: what Corvak keeps on the disk, and the caches that can be emptied. */
export function StoragePanel() {
  const services = useServices();
  const [caches, setCaches] = useState<CacheRow[] | null>(null);
  const [shelves, setShelves] = useState<ShelfRow[]>([]);
  const [clearing, setClearing] = useState<string | null>(null);
  const [rebuilding, setRebuilding] = useState(false);
  const [outcome, setOutcome] = useState<{ text: string; error: boolean } | null>(null);

  const load = useCallback(async () => {
    const [c, s] = await Promise.all([
      services.invoke<unknown>('cache_summary').then(readCaches, () => [] as CacheRow[]),
      services.invoke<unknown>('permanent_shelves').then(readShelves, () => [] as ShelfRow[]),
    ]);
    setCaches(c);
    setShelves(s);
    noteProxyBudget(c);
  }, [services]);
  useEffect(() => void load(), [load]);

  const clear = async (kind: string) => {
    setClearing(kind);
    setOutcome(null);
    try {
      const freed = await services.invoke<unknown>('cache_clear', { boxes: [kind] });
      setOutcome({ text: translate('storage.freed', { size: formatBytes(typeof freed === 'number' ? freed : 0) }), error: false });
    } catch (failure) {
      setOutcome({ text: errorMessage(failure), error: true });
    } finally {
      setClearing(null);
    }
    await load();
    if (kind === 'thumbs' || kind === 'atlas') {
      // the covers and frame sheets are made again at once, and the cards pick them up
      setRebuilding(true);
      await repairThumbnails(services);
      setRebuilding(false);
      window.dispatchEvent(new CustomEvent(LIBRARY_RELOAD_EVENT));
      await load();
    }
  };

  const { total, models } = footprint(caches ?? [], shelves);
  const byId = new Map((caches ?? []).map((c) => [c.id, c]));
  return (
    <section className="ayar-bolum depolama" aria-labelledby="depolama-baslik">
      <h3 id="depolama-baslik">{translate('storage.title')}</h3>
      {caches === null ? (
        <p className="ayar-not">{translate('common.loading')}</p>
      ) : (
        <>
          <p>{translate('storage.footprint', { size: formatBytes(total) })}</p>
          {models > 0 && <p className="ayar-not">{translate('storage.models', { size: formatBytes(models) })}</p>}
          <h4>{translate('storage.caches')}</h4>
          <ul className="depolama-liste">
            {CLEARABLE.map((kind) => {
              const row = byId.get(kind) ?? { id: kind, dosya: 0, bayt: 0 };
              return (
                <li key={kind} data-onbellek={kind}>
                  <span>{translate(`cache.${kind}`)}</span>
                  <span className="soluk depolama-boyut">
                    {translate('storage.row', { size: formatBytes(row.bayt), count: row.dosya })}
                  </span>
                  <Button
                    variant="ghost"
                    disabled={clearing !== null || rebuilding || row.bayt === 0}
                    ariaLabel={translate('storage.clear_label', { name: translate(`cache.${kind}`) })}
                    onClick={() => void clear(kind)}
                  >
                    {translate('storage.clear')}
                  </Button>
                </li>
              );
            })}
          </ul>
          {clearing && <Working label={translate('storage.clearing')} />}
          {rebuilding && <Working label={translate('storage.rebuilding')} />}
          {outcome && (
            <p className={outcome.error ? 'hata-metni' : undefined} role={outcome.error ? 'alert' : 'status'}>
              {outcome.text}
            </p>
          )}
          {shownShelves(shelves).length > 0 && (
            <>
              <h4>{translate('storage.shelves')}</h4>
              <ul className="depolama-liste">
                {shownShelves(shelves).map((s) => (
                  <li key={s.id} data-raf={s.id}>
                    <span>{translate(`raf.${s.id}`)}</span>
                    <span className="soluk depolama-boyut">{translate('storage.row', { size: formatBytes(s.bayt), count: s.dosya })}</span>
                    {s.tavan_asildi && WARNED.has(s.id) && (
                      <span className="depolama-uyari" role="note">
                        {translate(`storage.warning_${s.id}`)}
                      </span>
                    )}
                  </li>
                ))}
              </ul>
            </>
          )}
        </>
      )}
    </section>
  );
}

/** The settings rows of the library's safety net: the way to the backups, and the storage page. */
export function LibrarySafetySettings() {
  return (
    <>
      <section className="ayar-bolum" aria-labelledby="yedekler-satir">
        <h3 id="yedekler-satir">{translate('jobs.title')}</h3>
        <p className="ayar-not">{translate('jobs.settings_note')}</p>
        <div>
          <Button onClick={() => window.dispatchEvent(new CustomEvent(BACKUPS_EVENT))}>{translate('jobs.open')}</Button>
        </div>
      </section>
      <StoragePanel />
    </>
  );
}
