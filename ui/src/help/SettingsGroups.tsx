import './help.css';
import { useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { PERFORMANCE_EVENT } from '../olcum/PerformancePanel';
import { Button, ErrorLine } from '../widgets/widgets';

/** The settings group that reads who holds the keyboard and which menu items own V, A and Z. */
export function KeyboardDiagnostics() {
  const services = useServices();
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const read = () => {
    setReading(true);
    setError(null);
    services.invoke<string>('klavye_teshisi').then(
      (value) => {
        setText(typeof value === 'string' ? value : '');
        setReading(false);
      },
      (failure) => {
        setText(null);
        setError(errorMessage(failure));
        setReading(false);
      },
    );
  };
  return (
    <section className="ayar-bolum klavye-teshisi" aria-labelledby="klavye-baslik">
      <h3 id="klavye-baslik">{translate('klavye.title')}</h3>
      <p>{translate('klavye.help')}</p>
      <Button onClick={read} disabled={reading} aria-busy={reading || undefined}>
        {translate('klavye.read')}
      </Button>
      {error && <ErrorLine>{error}</ErrorLine>}
      {text !== null && <pre className="yardim-metin klavye-metin">{text}</pre>}
    </section>
  );
}

export interface StageRow {
  op: string;
  count: number;
  total_ms: number;
  avg_ms: number;
  duvar_ms: number;
}

function rowsOf(value: unknown): StageRow[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof (r as { op?: unknown }).op === 'string')
    .map((r) => ({
      op: String(r.op),
      count: Number(r.count) || 0,
      total_ms: Number(r.total_ms) || 0,
      avg_ms: Number(r.avg_ms) || 0,
      duvar_ms: Number(r.duvar_ms) || 0,
    }));
}

/** The developer group: the work stages' counters of this computer, zeroed on request, and the performance run. */
export function PerformanceCounters() {
  const services = useServices();
  const [rows, setRows] = useState<StageRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const read = async () => {
    setRows(rowsOf(await services.invoke('perf_report')));
  };
  const guarded = (work: () => Promise<void>) => async () => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="ayar-bolum performans-sayaclari" aria-labelledby="performans-baslik">
      <h3 id="performans-baslik">{translate('performance.title')}</h3>
      <p>{translate('performance.help')}</p>
      <div className="yardim-satir">
        {rows === null ? (
          <Button onClick={guarded(read)} disabled={busy}>
            {translate('performance.show')}
          </Button>
        ) : (
          <>
            <Button onClick={() => setRows(null)}>{translate('performance.hide')}</Button>
            <Button
              variant="yikici"
              disabled={busy}
              onClick={guarded(async () => {
                await services.invoke('reset_perf');
                await read();
              })}
            >
              {translate('performance.reset')}
            </Button>
          </>
        )}
        <Button onClick={() => window.dispatchEvent(new CustomEvent(PERFORMANCE_EVENT))}>{translate('developer.performance_run')}</Button>
      </div>
      {error && <ErrorLine>{error}</ErrorLine>}
      {rows !== null && (
        <table className="performans-tablo" aria-labelledby="performans-baslik">
          <thead>
            <tr>
              <th scope="col">{translate('performance.stage')}</th>
              <th scope="col">{translate('performance.count')}</th>
              <th scope="col">{translate('performance.total_ms')}</th>
              <th scope="col">{translate('performance.avg_ms')}</th>
              <th scope="col">{translate('performance.wall_ms')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.op} data-asama={r.op}>
                <th scope="row">
                  <code>{r.op}</code>
                </th>
                <td>{formatNumber(r.count)}</td>
                <td>{formatNumber(r.total_ms)}</td>
                <td>{formatNumber(r.avg_ms)}</td>
                <td>{formatNumber(r.duvar_ms)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
