import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { ipucu } from '../layers/Tooltip';
import { cx } from '../widgets/cx';
import { IconButton, ErrorLine } from '../widgets/widgets';
import { countMissing } from './fileStates';
import { VolumePoller, volumeName, type VolumeState } from './volumes';

interface SourceRow {
  id: number;
  path: string;
  last_scan_at: number;
  last_count: number;
  total_count: number;
}

function readSources(raw: unknown): SourceRow[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r) => r && typeof r === 'object' && typeof (r as { id?: unknown }).id === 'number')
    .map((r) => {
      const o = r as Record<string, unknown>;
      return {
        id: o.id as number,
        path: String(o.path ?? ''),
        last_scan_at: Number(o.last_scan_at) || 0,
        last_count: Number(o.last_count) || 0,
        total_count: Number(o.total_count) || 0,
      };
    });
}

function folderName(path: string): string {
  return path.split('/').filter(Boolean).at(-1) ?? path;
}

/** Keeps the volumes of the scanned folders under watch; a change re-counts missing clips and lists again. */
export function useVolumeStatus(onRelist: () => void): { volumes: VolumeState[]; kick(): void } {
  const services = useServices();
  const [volumes, setVolumes] = useState<VolumeState[]>([]);
  const relist = useRef(onRelist);
  relist.current = onRelist;
  const poller = useMemo(
    () =>
      new VolumePoller(services, {
        onVolumes: setVolumes,
        onReturned: (back) => {
          for (const v of back) duyur(translate('sources.back', { name: volumeName(v.path), count: v.count }));
        },
        onChanged: () => {
          countMissing(services);
          relist.current();
        },
        visible: () => document.visibilityState === 'visible',
      }),
    [services],
  );
  useEffect(() => {
    poller.kick();
    const onVisible = () => {
      if (document.visibilityState === 'visible') poller.kick();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      document.removeEventListener('visibilitychange', onVisible);
      poller.stop();
    };
  }, [poller]);
  return { volumes, kick: () => poller.kick() };
}

/** The scanned folders in the side bar, with their volume's state and a way to forget one. */
export function SourcesSection({ onRelist }: { onRelist(): void }) {
  const services = useServices();
  const [sources, setSources] = useState<SourceRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const { volumes, kick } = useVolumeStatus(onRelist);

  const load = useCallback(
    () =>
      services.invoke('list_sources').then(
        (raw) => {
          const rows = readSources(raw);
          setSources(rows);
          return rows;
        },
        () => [] as SourceRow[],
      ),
    [services],
  );
  useEffect(() => {
    load();
    const stop = services.dinle('katalog-akti', () => load());
    return stop;
  }, [services, load]);
  // a relink may have moved a scanned folder with its clips
  const kickVolumes = useRef(kick);
  kickVolumes.current = kick;
  useEffect(() => {
    const onAction = (e: Event) => {
      if (((e as CustomEvent).detail as { eylem?: unknown } | null)?.eylem !== 'refresh_volumes') return;
      load();
      kickVolumes.current();
    };
    window.addEventListener(SCREEN_ACTION_EVENT, onAction);
    return () => window.removeEventListener(SCREEN_ACTION_EVENT, onAction);
  }, [load]);

  const online = new Map(volumes.map((v) => [v.path, v.online]));
  if (sources.length === 0) return null;
  return (
    <section className="kaynaklar" aria-labelledby="kaynaklar-baslik">
      <h3 id="kaynaklar-baslik" className="sol-baslik">
        {translate('sources.title')}
      </h3>
      {error && <ErrorLine>{error}</ErrorLine>}
      <ul className="kaynak-listesi">
        {sources.map((s) => {
          const offline = online.get(s.path) === false;
          return (
            <li key={s.id} className={cx('kaynak', offline && 'kaynak-kopuk')} {...ipucu(s.path)}>
              <span className="kaynak-ad">{folderName(s.path)}</span>
              <span className="sayi">{formatNumber(s.total_count)}</span>
              <IconButton
                icon="×"
                label={translate('sources.forget', { name: folderName(s.path) })}
                onClick={() =>
                  services.invoke('forget_source', { id: s.id }).then(
                    () => {
                      setError(null);
                      load().then(() => kick());
                      onRelist();
                    },
                    (e) => setError(errorMessage(e)),
                  )
                }
              />
              {offline && <span className="kaynak-durum">{translate('sources.offline', { name: volumeName(s.path) })}</span>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
