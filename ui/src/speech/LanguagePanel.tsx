import './speech.css';
import { useEffect, useMemo, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { currentLocale, translate } from '../i18n/i18n';
import { Button, ErrorLine } from '../widgets/widgets';
import { languageName, languageRows, toggledLanguages, unlistedHeard } from './languagePanel';

type Follow = { kind: 'speech' | 'ocr'; count: number; queued?: number };

/** The languages spoken in the footage: what transcription and screen-text reading listen for. */
export function SpeechLanguagePanel() {
  const services = useServices();
  const [chosen, setChosen] = useState<string[] | null>(null);
  const [heard, setHeard] = useState<[string, number][]>([]);
  const [query, setQuery] = useState('');
  const [keepOne, setKeepOne] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [speech, setSpeech] = useState<Follow | null>(null);
  const [ocr, setOcr] = useState<Follow | null>(null);
  const [busy, setBusy] = useState(false);
  const locale = currentLocale();

  useEffect(() => {
    let alive = true;
    services.invoke<string[]>('speech_languages').then(
      (list) => alive && Array.isArray(list) && setChosen(list),
      (failure) => alive && setError(errorMessage(failure)),
    );
    services.invoke<[string, number][]>('heard_speech_languages').then(
      (list) => alive && Array.isArray(list) && setHeard(list),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [services]);

  const rows = useMemo(() => (chosen ? languageRows(chosen, locale, query) : []), [chosen, locale, query]);

  const store = async (next: string[]) => {
    setBusy(true);
    setError(null);
    setKeepOne(false);
    try {
      const misfits = await services.invoke<number>('set_speech_languages', { diller: next });
      setChosen(next);
      setHeard((h) => unlistedHeard(h, next));
      setSpeech(typeof misfits === 'number' && misfits > 0 ? { kind: 'speech', count: misfits } : null);
      const unread = await services.invoke<number>('ocr_language_mismatch').catch(() => 0);
      setOcr(typeof unread === 'number' && unread > 0 ? { kind: 'ocr', count: unread } : null);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (code: string) => {
    if (!chosen || busy) return;
    const next = toggledLanguages(chosen, code);
    if (next === 'son_dil') {
      setKeepOne(true);
      return;
    }
    setKeepOne(false);
    void store(next);
  };

  const queue = async (follow: Follow) => {
    setError(null);
    try {
      const n = await services.invoke<number>(follow.kind === 'speech' ? 'speech_retranscribe' : 'ocr_reread');
      const done = { ...follow, queued: typeof n === 'number' ? n : 0 };
      (follow.kind === 'speech' ? setSpeech : setOcr)(done);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const firstHeard = heard[0];

  return (
    <section className="ayar-bolum konusma-dilleri" aria-labelledby="diller-baslik">
      <h3 id="diller-baslik">{translate('ayar.diller_baslik')}</h3>
      <p className="ayar-not">{translate('ayar.diller_yardim')}</p>
      {firstHeard && chosen && (
        <div className="dil-bildirim" role="status">
          <span>{translate('speech.heard_unlisted', { count: firstHeard[1], language: languageName(firstHeard[0], locale) })}</span>
          <Button disabled={busy} onClick={() => void store([...chosen, firstHeard[0]])}>
            {translate('speech.heard_add')}
          </Button>
          <Button
            variant="ghost"
            onClick={() =>
              services.invoke('forget_heard_speech_languages').then(
                () => setHeard([]),
                (failure) => setError(errorMessage(failure)),
              )
            }
          >
            {translate('speech.heard_hide')}
          </Button>
        </div>
      )}
      {[speech, ocr].map(
        (follow) =>
          follow && (
            <div className="dil-bildirim" role="status" key={follow.kind}>
              {follow.queued === undefined ? (
                <>
                  <span>
                    {translate(follow.kind === 'speech' ? 'speech.languages_mismatch' : 'ocr.languages_mismatch', { count: follow.count })}
                  </span>
                  <Button onClick={() => void queue(follow)}>
                    {translate(follow.kind === 'speech' ? 'speech.retranscribe' : 'ocr.reread')}
                  </Button>
                </>
              ) : (
                <span>
                  {translate(follow.kind === 'speech' ? 'speech.retranscribe_queued' : 'ocr.reread_queued', { count: follow.queued })}
                </span>
              )}
            </div>
          ),
      )}
      {keepOne && <ErrorLine>{translate('speech.languages_keep_one')}</ErrorLine>}
      {error && <ErrorLine>{error}</ErrorLine>}
      <input
        type="search"
        className="dil-ara"
        aria-label={translate('ayar.diller_ara')}
        placeholder={translate('ayar.diller_ara')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      <ul className="dil-listesi" aria-label={translate('ayar.diller_baslik')}>
        {rows.map((row) => (
          <li key={row.kod}>
            <label>
              <input type="checkbox" checked={row.secili} disabled={busy} onChange={() => toggle(row.kod)} />
              <span>{row.ad}</span>
              {row.ana && <span className="dil-ana">{translate('ayar.diller_ana')}</span>}
            </label>
          </li>
        ))}
      </ul>
    </section>
  );
}
