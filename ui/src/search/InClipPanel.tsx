import { useEffect, useRef, useState } from 'react';
import { normalizeError, type PageError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { cx } from '../widgets/cx';
import { Button, ErrorLine } from '../widgets/widgets';
import { acceptsMark, IN_CLIP_PAUSE_MS, isCancelled, mergeMark, onlyClosest, stepMark, type InClipAnswer, type InClipMark } from './inClip';

export interface ClipScope {
  id: number;
  name: string;
}

export interface InClipView {
  scope: ClipScope;
  marks: InClipMark[];
  answered: boolean;
  running: boolean;
  error: PageError | null;
  warnings: PageError[];
  at: number | null;
  step(direction: 1 | -1): void;
  choose(index: number): void;
}

/**
 * The search box scoped to one clip: one search 150 ms after the last change,
 * marks arriving while it runs merged in, the answer replacing them; a change
 * while it runs cancels it.
 */
export function useInClipSearch(services: PageServices, scope: ClipScope | null, query: string): InClipView | null {
  const [marks, setMarks] = useState<InClipMark[]>([]);
  const [answered, setAnswered] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<PageError | null>(null);
  const [warnings, setWarnings] = useState<PageError[]>([]);
  const [at, setAt] = useState<number | null>(null);
  const counter = useRef(0);
  const inFlight = useRef<{ id: number; istek: number } | null>(null);
  const trimmed = query.trim();
  const id = scope?.id ?? null;

  useEffect(() => {
    setMarks([]);
    setAnswered(false);
    setError(null);
    setWarnings([]);
    setAt(null);
    if (id === null || trimmed === '') return;
    const timer = setTimeout(() => {
      const istek = ++counter.current;
      inFlight.current = { id, istek };
      setRunning(true);
      services.invoke<InClipAnswer>('klipte_ara', { id, sorgu: trimmed, istek }).then(
        (answer) => {
          if (counter.current !== istek || answer?.clip_id !== id) return;
          inFlight.current = null;
          setRunning(false);
          setMarks(Array.isArray(answer.isaretler) ? answer.isaretler : []);
          setWarnings((answer.aranamayan ?? []).map((a) => normalizeError(a.sebep)));
          setAnswered(true);
        },
        (failure) => {
          if (counter.current !== istek) return;
          inFlight.current = null;
          setRunning(false);
          if (!isCancelled(failure)) setError(normalizeError(failure));
        },
      );
    }, IN_CLIP_PAUSE_MS);
    return () => {
      clearTimeout(timer);
      const running = inFlight.current;
      inFlight.current = null;
      // a newer query or another scope: the running search is no longer wanted
      counter.current++;
      setRunning(false);
      if (running) services.invoke('cancel_klipte_ara', running).catch(() => {});
    };
  }, [services, id, trimmed]);

  useEffect(
    () =>
      services.dinle('klipte-ara-isaret', (payload) => {
        const current = inFlight.current;
        if (!current || !acceptsMark(payload, current.istek, current.id)) return;
        setMarks((list) => mergeMark(list, payload));
      }),
    [services],
  );

  if (!scope) return null;
  return {
    scope,
    marks,
    answered,
    running,
    error,
    warnings,
    at,
    step: (direction) => setAt((i) => stepMark(marks.length, i, direction)),
    choose: setAt,
  };
}

function clock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const FIELD_KEYS: Record<string, string> = { yazi: 'klipte.field.yazi', goruntu: 'klipte.field.goruntu', konusma: 'klipte.field.konusma' };

/** The moments of one clip that match, with arrows between them. */
export function InClipPanel({ view }: { view: InClipView }) {
  const { marks, at } = view;
  const closest = onlyClosest(marks);
  return (
    <section className="klipte-panel" aria-label={translate('klipte.title', { name: view.scope.name })}>
      <div className="klipte-ust">
        {view.running && <span className="soluk">{translate('klipte.searching')}</span>}
        {view.answered && (
          <span role="status">
            {marks.length === 0
              ? translate('klipte.no_match')
              : closest
                ? translate('klipte.closest')
                : translate('klipte.found', { count: marks.length })}
          </span>
        )}
        {marks.length > 0 && (
          <span className="klipte-oklar">
            <Button variant="ghost" ariaLabel={translate('klipte.previous')} disabled={at === 0} onClick={() => view.step(-1)}>
              ‹
            </Button>
            <Button variant="ghost" ariaLabel={translate('klipte.next')} disabled={at === marks.length - 1} onClick={() => view.step(1)}>
              ›
            </Button>
          </span>
        )}
      </div>
      {view.error && <ErrorLine>{translate(view.error.key, view.error.params)}</ErrorLine>}
      {view.warnings.map((w, i) => (
        <p key={i} className="klipte-uyari">
          {translate(w.key, w.params)}
        </p>
      ))}
      {marks.length > 0 && (
        <ol className="klipte-isaretler">
          {marks.map((m, i) => (
            <li key={m.ms}>
              <button
                type="button"
                className={cx('klipte-isaret', at === i && 'klipte-isaret-etkin')}
                aria-current={at === i || undefined}
                onClick={() => view.choose(i)}
              >
                <span className="klipte-an">{clock(m.ms)}</span>
                <span className="soluk">{FIELD_KEYS[m.kanal] ? translate(FIELD_KEYS[m.kanal]) : m.kanal}</span>
                {m.kanit && <span className="klipte-kanit">{m.kanit}</span>}
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
