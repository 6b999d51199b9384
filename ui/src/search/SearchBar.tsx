import './search.css';
import { useEffect, useState } from 'react';
import { normalizeError, type PageError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { formatNumber, hasKey, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { ipucu } from '../layers/Tooltip';
import { cx } from '../widgets/cx';
import { Button, ErrorLine } from '../widgets/widgets';
import { BatteryNote } from './BatteryNote';
import { InClipPanel } from './InClipPanel';
import { notSearchedKeys } from './notSearched';
import { SaveSearchDialog } from './SavedSearches';
import { chipLabel, consentChannels, coverageNotice, exclusionHintKey, type SearchResult } from './rules';
import type { SearchView } from './useSearch';

/** The status bar's search: the box, its term and exclusion chips, and what the answer says. */
export function SearchBar({ search, onReload }: { search: SearchView; onReload(): void }) {
  const [consent, setConsent] = useState(false);
  const [saving, setSaving] = useState(false);
  const parts = search.savedParts();
  const notice = search.active ? coverageNotice(search.coverage) : null;
  const notSearched = search.active ? notSearchedKeys(search.coverage) : [];
  return (
    <div className="arama">
      <div className="arama-alani" role="search">
        {search.terms.map((term, i) => (
          <span key={`t${term}`} className="arama-cipi">
            {search.termLabel(i)}
            <button
              type="button"
              className="cip-sil"
              aria-label={translate('search.remove_chip', { name: term })}
              onClick={() => search.removeTerm(i)}
            >
              ×
            </button>
          </span>
        ))}
        {search.exclusions.map((chip) => (
          <span key={`x${chip.text}`} className="arama-cipi arama-haric" {...ipucu(chip.answer ? hintText(chip.answer) : undefined)}>
            {`−${chip.text}`}
            {chip.answer && <span className="haric-ipucu">{hintText(chip.answer)}</span>}
            <button
              type="button"
              className="cip-sil"
              aria-label={translate('search.remove_chip', { name: chip.text })}
              onClick={() => search.removeExclusion(chip.text)}
            >
              ×
            </button>
          </span>
        ))}
        {search.inClip && (
          <span className="arama-cipi arama-klip">
            {translate('klipte.scope', { name: search.inClip.scope.name })}
            <button type="button" className="cip-sil" aria-label={translate('klipte.close')} onClick={search.closeClipScope}>
              ×
            </button>
          </span>
        )}
        <input
          id="arama-kutusu"
          type="search"
          value={search.typed}
          placeholder={translate('search.placeholder')}
          aria-label={translate('search.label')}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => search.type(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              search.commit();
            } else if (e.key === 'Escape' && search.inClip) search.closeClipScope();
            else if (e.key === 'Backspace' && search.typed === '' && !search.inClip && search.terms.length > 0)
              search.removeTerm(search.terms.length - 1);
          }}
        />
        {search.busy && <span className="soluk arama-suruyor">{translate('search.running')}</span>}
      </div>
      {parts.phrases.length + parts.exclusions.length > 0 && (
        <Button variant="ghost" onClick={() => setSaving(true)}>
          {translate('search.save')}
        </Button>
      )}
      {saving && <SaveSearchDialog search={search} onKapat={() => setSaving(false)} />}
      {search.error && <ErrorLine as="span">{translate(search.error.key, search.error.params)}</ErrorLine>}
      {search.markFailed && <ErrorLine as="span">{translate('exam.mark_failed')}</ErrorLine>}
      {notice && (
        <span className="arama-kapsam" role="status">
          {translate('search.coverage_part', {
            name: translate('plugins.sense.name'),
            analyzed: formatNumber(notice.analyzed),
            count: notice.total,
          })}
          <Button variant="baglanti" onClick={() => setConsent(true)}>
            {translate('search.prepare_now')}
          </Button>
        </span>
      )}
      {notSearched.length > 0 && (
        <span className="arama-aranmayan" role="status">
          {notSearched.map((key) => translate(key)).join(' · ')}
        </span>
      )}
      {consent && (
        <ConsentDialog
          onKapat={() => setConsent(false)}
          onDone={() => {
            setConsent(false);
            onReload();
            search.refresh();
          }}
        />
      )}
    </div>
  );

  function hintText(answer: { kesin: number[]; tahmin: number }) {
    // with nothing set aside the uncertain ones are what the hint counts
    const count = answer.kesin.length > 0 ? answer.kesin.length : answer.tahmin;
    return translate(exclusionHintKey(answer), { count, kept: answer.tahmin });
  }
}

/** Under the status bar: the in-clip search's moments, or the filter chips of the found clips with their counts. */
export function SearchStrip({ search }: { search: SearchView }) {
  if (search.inClip) return <InClipPanel view={search.inClip} />;
  return <SearchCounts search={search} />;
}

function SearchCounts({ search }: { search: SearchView }) {
  // the gate counts ("kapi:") count the whole catalogue, not the found clips
  const rows = (search.answer?.sayilar ?? []).filter(
    (row) => search.filters.includes(row.name) || (row.count > 0 && !row.name.startsWith('kapi:')),
  );
  if (!search.active || rows.length === 0) return null;
  return (
    <div className="arama-sayilari" role="group" aria-label={translate('search.filters')}>
      {rows.map((row) => (
        <Button
          key={row.name}
          variant="ghost"
          className="sayi-cipi"
          ariaPressed={search.filters.includes(row.name)}
          onClick={() => search.toggleFilter(row.name)}
        >
          <span>{chipLabel(row)}</span>
          <span className="sayi">{formatNumber(row.count)}</span>
        </Button>
      ))}
    </div>
  );
}

const CHANNEL_KEYS: Record<string, string> = {
  speech: 'search.channel.speech',
  visual: 'search.channel.visual',
  text: 'search.channel.text',
};

/** Asks before analysing now the channels that can run; reloads the view once it is done. */
function ConsentDialog({ onKapat, onDone }: { onKapat(): void; onDone(): void }) {
  const services = useServices();
  const [channels, setChannels] = useState<string[] | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<PageError | null>(null);
  useEffect(() => {
    services.invoke('analysis_status').then(
      (status) => setChannels(consentChannels(status)),
      (failure) => {
        setChannels([]);
        setError(normalizeError(failure));
      },
    );
  }, [services]);
  const start = () => {
    if (running || !channels) return;
    setRunning(true);
    setError(null);
    services.invoke('prepare_search', { kanallar: channels }).then(onDone, (failure) => {
      setRunning(false);
      setError(normalizeError(failure));
    });
  };
  return (
    <Dialog
      tur="onay"
      perdeSinifi="onay-overlay"
      sinif="onay-modal"
      baslikId="onay-arama-baslik"
      kapanabilir={!running}
      onKapat={() => !running && onKapat()}
    >
      <h2 id="onay-arama-baslik">{translate('consent.title')}</h2>
      <p className="onay-aciklama">{translate('consent.body')}</p>
      <BatteryNote />
      {channels && channels.length > 0 && (
        <ul className="onay-kanallar">
          {channels.map((c) => (
            <li key={c}>{translate(CHANNEL_KEYS[c])}</li>
          ))}
        </ul>
      )}
      {channels && channels.length === 0 && !error && <p className="soluk">{translate('consent.none')}</p>}
      {error && <ErrorLine>{translate(error.key, error.params)}</ErrorLine>}
      <div className="onay-dugmeler">
        <button type="button" data-autofocus disabled={running} onClick={onKapat}>
          {translate('common.cancel')}
        </button>
        <button
          type="button"
          className="primary"
          disabled={running || !channels || channels.length === 0}
          aria-busy={running || undefined}
          onClick={start}
        >
          {translate('consent.start')}
        </button>
      </div>
    </Dialog>
  );
}

function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Why a clip was found and how sure the search is, on its card. */
export function ResultMarks({ result, marked = false, wrong = false }: { result: SearchResult; marked?: boolean; wrong?: boolean }) {
  const sources: { source: string; at: number | null; snippet: string | null }[] = [];
  for (const e of result.evidence) {
    if (sources.some((s) => s.source === e.source)) continue;
    sources.push({ source: e.source, at: e.timestamp_ms, snippet: e.snippet });
  }
  return (
    <span className="sonuc-izleri">
      <span className={cx('sonuc-bant', `bant-${result.band}`)}>{translate(`search.band.${result.band}`)}</span>
      {sources.map((s) => {
        const key = `search.evidence.${s.source}`;
        const name = hasKey(key) ? translate(key) : s.source;
        return (
          <span key={s.source} className={cx('kanit', `kanit-${s.source}`)} data-kanit={s.source} {...ipucu(s.snippet ?? undefined)}>
            {s.at !== null ? `${name} ${clock(s.at)}` : name}
          </span>
        );
      })}
      {wrong && (
        <span className="kanit kanit-yanlis" data-yanlis="" {...ipucu(translate('search.wrong_marked'))}>
          ✗
        </span>
      )}
      {marked && (
        <span className="kanit kanit-dogru" data-dogru="" {...ipucu(translate('search.truth_marked'))}>
          ✓
        </span>
      )}
    </span>
  );
}

/** After the first screen of results: that nothing sure was found, and the way to the rest. */
export function ResultsEnd({ search }: { search: SearchView }) {
  if (!search.shown) return null;
  return (
    <div className="arama-son">
      {search.shown.length === 0 && <p className="soluk">{translate('search.no_results')}</p>}
      {search.more > 0 && (
        <Button variant="ghost" onClick={search.expand}>
          {translate('search.show_more', { count: search.more })}
        </Button>
      )}
    </div>
  );
}
