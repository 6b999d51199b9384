import { useCallback, useEffect, useState } from 'react';
import { normalizeError, type PageError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { Button, ErrorLine } from '../widgets/widgets';
import { percent, rankFigures, replayRanks, scoreReportLines, worstQueries, type ExamCard, type ScoreReport } from './exam';

/** The scorecard of search against the clips marked with D, in the developer settings. */
export function ExamPanel() {
  const services = useServices();
  const [count, setCount] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [card, setCard] = useState<ExamCard | null>(null);
  const [error, setError] = useState<PageError | null>(null);

  const load = useCallback(() => {
    services.invoke<unknown[]>('search_truth_list').then(
      (list) => setCount(Array.isArray(list) ? list.length : 0),
      (failure) => setError(normalizeError(failure)),
    );
  }, [services]);
  useEffect(() => {
    load();
    window.addEventListener('focus', load);
    return () => window.removeEventListener('focus', load);
  }, [load]);

  const run = () => {
    setRunning(true);
    setError(null);
    services.invoke<ExamCard>('search_exam').then(
      (got) => {
        setCard(got);
        setRunning(false);
      },
      (failure) => {
        setError(normalizeError(failure));
        setRunning(false);
      },
    );
  };

  return (
    <section className="ayar-bolum sinav" aria-labelledby="sinav-baslik">
      <h3 id="sinav-baslik">{translate('exam.title')}</h3>
      <p className="soluk">{translate('exam.purpose')}</p>
      {count === 0 ? (
        <p>
          {translate('exam.empty')}{' '}
          <Button variant="ghost" onClick={load}>
            {translate('exam.reread')}
          </Button>
        </p>
      ) : (
        count !== null && (
          <p>
            {translate('exam.set_size', { count })}{' '}
            <Button variant="primary" disabled={running} onClick={run}>
              {translate(running ? 'exam.running' : 'exam.run')}
            </Button>
          </p>
        )
      )}
      {error && <ErrorLine>{translate(error.key, error.params)}</ErrorLine>}
      {card && <ExamResult card={card} />}
    </section>
  );
}

function ExamResult({ card }: { card: ExamCard }) {
  const figures: [string, string][] = [
    ['exam.top1', percent(card.top1)],
    ['exam.top5', percent(card.top5)],
    ['exam.top10', percent(card.top10)],
    ['exam.miss', percent(card.kacirma)],
    ['exam.median', card.medyan === null ? '–' : formatNumber(card.medyan)],
    ['exam.mrr', card.mrr.toFixed(3)],
    ['exam.queries', formatNumber(card.sorgu)],
  ];
  if (card.gecersiz > 0) figures.push(['exam.invalid', formatNumber(card.gecersiz)]);
  const changed = card.uretim.filter((r) => r.ortam_farki).length;
  return (
    <div className="sinav-sonuc">
      <table className="sinav-tablo">
        <tbody>
          {figures.map(([key, value]) => (
            <tr key={key}>
              <th scope="row">{translate(key)}</th>
              <td data-olcu={key}>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {card.uretim.length > 0 && <ReplayTable card={card} />}
      {changed > 0 && <p className="soluk">{translate('exam.env_changed', { count: changed })}</p>}
      {card.eski > 0 && <p className="soluk">{translate('exam.legacy', { count: card.eski })}</p>}
      {card.sonuclar.length > 0 && (
        <ul className="sinav-kotuler">
          {worstQueries(card.sonuclar).map((row) => (
            <li key={row.sorgu}>
              <span className="sinav-sorgu">{row.sorgu}</span>{' '}
              {row.sira === null ? translate('exam.not_found') : translate('exam.rank', { rank: row.sira })}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function ReplayTable({ card }: { card: ExamCard }) {
  const ranks = card.uretim.map(replayRanks);
  const columns = [rankFigures(ranks.map((r) => r.raw)), rankFigures(ranks.map((r) => r.first)), rankFigures(ranks.map((r) => r.expanded))];
  const rows: [string, (c: (typeof columns)[number]) => string][] = [
    ['exam.top1', (c) => percent(c.top1)],
    ['exam.top10', (c) => percent(c.top10)],
    ['exam.miss', (c) => percent(c.miss)],
    ['exam.mrr', (c) => c.mrr.toFixed(3)],
  ];
  return (
    <table className="sinav-tablo sinav-tekrar">
      <caption>{translate('exam.replay_title')}</caption>
      <thead>
        <tr>
          <td />
          <th scope="col">{translate('exam.replay_raw')}</th>
          <th scope="col">{translate('exam.replay_first')}</th>
          <th scope="col">{translate('exam.replay_expanded')}</th>
        </tr>
      </thead>
      <tbody>
        {rows.map(([key, value]) => (
          <tr key={key}>
            <th scope="row">{translate(key)}</th>
            {columns.map((c, i) => (
              <td key={i}>{value(c)}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** How the visual channel scores the whole library for one query. */
export function CalibrationPanel() {
  const services = useServices();
  const [query, setQuery] = useState('');
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<string | null>(null);
  const [error, setError] = useState<PageError | null>(null);
  const measure = () => {
    const text = query.trim();
    if (!text || running) return;
    setRunning(true);
    setError(null);
    services.invoke<ScoreReport>('search_scores', { query: text }).then(
      (got) => {
        setReport(scoreReportLines(got, translate).join('\n'));
        setRunning(false);
      },
      (failure) => {
        setError(normalizeError(failure));
        setRunning(false);
      },
    );
  };
  return (
    <section className="ayar-bolum kalibrasyon" aria-labelledby="kalibrasyon-baslik">
      <h3 id="kalibrasyon-baslik">{translate('kalibrasyon.baslik')}</h3>
      <p className="soluk">{translate('kalibrasyon.aciklama')}</p>
      <form
        className="kalibrasyon-sorgu"
        onSubmit={(e) => {
          e.preventDefault();
          measure();
        }}
      >
        <label className="alan">
          <span>{translate('kalibrasyon.sorgu')}</span>
          <input value={query} onChange={(e) => setQuery(e.target.value)} />
        </label>
        <Button variant="primary" type="submit" disabled={!query.trim() || running}>
          {translate(running ? 'kalibrasyon.olculuyor' : 'kalibrasyon.olc')}
        </Button>
      </form>
      {error && <ErrorLine>{translate(error.key, error.params)}</ErrorLine>}
      {report !== null && <pre className="kalibrasyon-rapor">{report}</pre>}
    </section>
  );
}
