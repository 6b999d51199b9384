import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { CatalogMapReader, phaseFlag, pointKind, type MapPoint } from './catalogMap';
import './map.css';

const CELL = 4;
const GAP = 1;
const PER_ROW = 24;
const WHILE_RUNNING_MS = 3000;

const COLOURS: Record<string, string> = {
  maybe: '--karar-kararsiz',
  reject: '--karar-reddet',
  kept: '--karar-klasor',
  undecided: '--cizgi',
};

/** Where a point sits in the map: its column and row. */
export function cellOf(index: number): [number, number] {
  return [index % PER_ROW, Math.floor(index / PER_ROW)];
}

/**
 * A dense map of the whole library beside the clip list, in the list's
 * order: one point per clip, coloured by its decision. A click moves the
 * cursor to that clip when the list shows it.
 */
export function CatalogMap({ revision, current, onPick }: { revision: unknown; current: number | undefined; onPick(id: number): void }) {
  const services = useServices();
  const [points, setPoints] = useState<MapPoint[]>([]);
  const [phase, setPhase] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const reader = useMemo(() => new CatalogMapReader(services, () => ({ sort: 'mtime', dir: 'desc' }), setPoints), [services]);

  useEffect(() => {
    void reader.refresh().catch(() => {});
  }, [reader, revision]);

  // while a background job reports progress the map is read every 3 s, and once when it ends
  useEffect(
    () =>
      services.dinle('progress', (payload) => {
        const p = (payload ?? {}) as { phase?: unknown; done?: unknown; total?: unknown };
        const running = typeof p.phase === 'string' && Number(p.done) < Number(p.total);
        setPhase(running ? (p.phase as string) : null);
      }),
    [services],
  );
  useEffect(() => {
    if (!phase) return;
    const timer = setInterval(() => void reader.refresh().catch(() => {}), WHILE_RUNNING_MS);
    return () => {
      clearInterval(timer);
      void reader.refresh().catch(() => {});
    };
  }, [reader, phase !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const flag = phaseFlag(phase);
  useLayoutEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const rows = Math.max(1, Math.ceil(points.length / PER_ROW));
    el.width = PER_ROW * (CELL + GAP);
    el.height = rows * (CELL + GAP);
    const ctx = el.getContext('2d');
    if (!ctx) return;
    const style = getComputedStyle(el);
    const colour = (name: string) => style.getPropertyValue(name).trim() || '#888';
    ctx.clearRect(0, 0, el.width, el.height);
    points.forEach((p, i) => {
      const [x, y] = cellOf(i);
      ctx.fillStyle = colour(COLOURS[pointKind(p)]);
      ctx.fillRect(x * (CELL + GAP), y * (CELL + GAP), CELL, CELL);
      if (flag && p[flag] === true) {
        ctx.fillStyle = colour('--uretilmis');
        ctx.fillRect(x * (CELL + GAP), y * (CELL + GAP), CELL, 1);
      }
      if (p.id === current) {
        ctx.strokeStyle = colour('--metin');
        ctx.strokeRect(x * (CELL + GAP) - 0.5, y * (CELL + GAP) - 0.5, CELL + 1, CELL + 1);
      }
    });
  }, [points, current, flag]);

  const counts = points.reduce((c, p) => ((c[pointKind(p)] = (c[pointKind(p)] ?? 0) + 1), c), {} as Record<string, number>);
  return (
    <aside className="katalog-haritasi" aria-label={translate('catalog.map_title')}>
      <h3 className="sol-baslik">{translate('catalog.map_title')}</h3>
      <canvas
        ref={canvas}
        role="img"
        aria-label={translate('catalog.map_summary', {
          count: points.length,
          maybe: counts.maybe ?? 0,
          reject: counts.reject ?? 0,
          kept: counts.kept ?? 0,
        })}
        data-noktalar={points.length}
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          const x = Math.floor((event.clientX - box.left) / (CELL + GAP));
          const y = Math.floor((event.clientY - box.top) / (CELL + GAP));
          const point = x < PER_ROW ? points[y * PER_ROW + x] : undefined;
          if (point) onPick(point.id);
        }}
      />
      <p className="soluk katalog-haritasi-sayi">{translate('catalog.map_count', { total: formatNumber(points.length) })}</p>
    </aside>
  );
}
