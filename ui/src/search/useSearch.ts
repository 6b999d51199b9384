import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clipName, type ClipRow } from '../app/library';
import { normalizeError, type PageError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { currentLanguage } from '../i18n/i18n';
import type { NavState } from '../nav/navigation';
import {
  searchScope,
  shownResults,
  splitChip,
  type ExclusionAnswer,
  type SearchAnswer,
  type SearchCoverage,
  type SearchResult,
} from './rules';
import { useInClipSearch, type ClipScope, type InClipView } from './InClipPanel';
import type { SavedParts } from './saved';
import { SearchSession, type SearchRequest } from './session';
import { wrongMarksOf } from '../olcum/wrongMarks';
import { TruthMarks, recordedRequest } from './truth';

export interface ExclusionChip {
  text: string;
  answer: ExclusionAnswer | null;
}

export interface SearchView {
  typed: string;
  terms: string[];
  filters: string[];
  exclusions: ExclusionChip[];
  active: boolean;
  busy: boolean;
  error: PageError | null;
  answer: SearchAnswer | null;
  coverage: SearchCoverage | null;
  /** The results the grid shows, null while the library list shows. */
  shown: SearchResult[] | null;
  /** How many more results the expanded list would show. */
  more: number;
  expand(): void;
  resultOf(id: number): SearchResult | undefined;
  /** A term chip's label: what the search left of the term once its conditions were taken out. */
  termLabel(index: number): string;
  type(text: string): void;
  /** Enter: the typed text becomes a term chip, or an exclusion chip when it starts with a dash. */
  commit(): void;
  removeTerm(index: number): void;
  toggleFilter(name: string): void;
  removeExclusion(text: string): void;
  /** Runs the current search again, after the library has changed under it. */
  refresh(): void;
  /** What a saved search keeps: the typed phrases and the exclusions. */
  savedParts(): SavedParts;
  /** Replaces the whole search by a saved one. */
  open(parts: SavedParts): void;
  /** The box searching inside one clip instead of the library. */
  inClip: InClipView | null;
  openClipScope(clip: ClipRow): void;
  closeClipScope(): void;
  /** Whether the clip is marked as a right answer for the query in the box. */
  isMarked(id: number): boolean;
  /** The D key: marks the clip as a right answer for the query, or takes the mark back. */
  toggleTruth(id: number): void;
  /** A mark could not be stored. */
  markFailed: boolean;
  /** Whether the clip was marked as a wrong result of the query in the box. */
  isWrong(id: number): boolean;
  /** The X key: marks a shown result as wrong for the usage measurement. */
  markWrong(id: number): void;
}

const DASH = /^\s*[-–]\s*/;

export function useSearch(services: PageServices, nav: NavState, setTerms: (terms: string[]) => void): SearchView {
  const [typed, setTyped] = useState('');
  const [filters, setFilters] = useState<string[]>([]);
  const [exclusions, setExclusions] = useState<ExclusionChip[]>([]);
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [answered, setAnswered] = useState<SearchRequest | null>(null);
  const [revision, setRevision] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<PageError | null>(null);
  const [coverage, setCoverage] = useState<SearchCoverage | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [clipScope, setClipScope] = useState<ClipScope | null>(null);
  const inClip = useInClipSearch(services, clipScope, typed);

  const session = useMemo(
    () =>
      new SearchSession(
        (command, args) => services.invoke(command, args),
        (next, request) => {
          setAnswer(next);
          setAnswered(request);
          setExpanded(false);
          setError(null);
          setRevision((r) => r + 1);
          if (next?.coverage) setCoverage(next.coverage);
        },
        (failure) => setError(normalizeError(failure)),
        setBusy,
      ),
    [services],
  );
  useEffect(() => () => session.stop(), [session]);

  const readCoverage = useCallback(() => {
    services.invoke<SearchCoverage>('search_coverage').then(setCoverage, () => {});
  }, [services]);
  useEffect(readCoverage, [readCoverage]);

  const typedTerm = clipScope || DASH.test(typed) ? '' : typed.trim();
  const terimler = useMemo(() => [...nav.sorgular, ...(typedTerm ? [typedTerm] : [])], [nav.sorgular, typedTerm]);
  const active = terimler.length > 0 || filters.length > 0;
  const scopeKey = JSON.stringify(searchScope(nav));
  const request: SearchRequest | null = useMemo(
    () => (active ? { terimler, suzgecler: filters, kapsam: JSON.parse(scopeKey), dil: currentLanguage() } : null),
    [active, terimler, filters, scopeKey],
  );
  useEffect(() => session.change(request), [session, request]);

  const wasActive = useRef(false);
  useEffect(() => {
    if (active && !wasActive.current) readCoverage();
    wasActive.current = active;
  }, [active, readCoverage]);

  // Each exclusion chip is judged again for every new search answer.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (!answer) return;
    for (const chip of exclusions) {
      const mark = `${revision}\n${chip.text}`;
      if (asked.current.has(mark)) continue;
      asked.current.add(mark);
      const { terim, suzgecler } = splitChip(chip.text, answer.sayilar ?? []);
      services.invoke<ExclusionAnswer>('search_exclude', { terim, suzgecler }).then(
        (got) => setExclusions((list) => list.map((c) => (c.text === chip.text ? { ...c, answer: got } : c))),
        (failure) => {
          setError(normalizeError(failure));
          setExclusions((list) => list.filter((c) => c.text !== chip.text));
        },
      );
    }
  }, [services, answer, revision, exclusions]);

  // The marks of the query in the box; a query searched inside one clip has none.
  const [marked, setMarked] = useState<ReadonlySet<number>>(() => new Set());
  const [markFailed, setMarkFailed] = useState(false);
  const truth = useMemo(
    () =>
      new TruthMarks(
        (command, args) => services.invoke(command, args),
        setMarked,
        () => setMarkFailed(true),
      ),
    [services],
  );
  const truthQuery = clipScope ? '' : terimler.join(' ');
  const [wrong, setWrong] = useState<ReadonlySet<number>>(() => new Set());
  useEffect(() => {
    truth.setQuery(truthQuery);
    setMarkFailed(false);
    setWrong(new Set());
  }, [truth, truthQuery]);

  const excluded = useMemo(() => new Set(exclusions.flatMap((c) => c.answer?.kesin ?? [])), [exclusions]);
  const split = useMemo(() => (active && answer ? shownResults(answer, excluded) : null), [active, answer, excluded]);
  const shown = useMemo(() => (split ? (expanded ? [...split.shown, ...split.rest] : split.shown) : null), [split, expanded]);
  const byId = useMemo(() => new Map((answer?.results ?? []).map((r) => [r.clip_id, r])), [answer]);

  const commit = useCallback(() => {
    const text = typed.trim();
    if (!text || clipScope) return;
    if (DASH.test(text)) {
      const rest = text.replace(DASH, '').trim();
      if (rest && !exclusions.some((c) => c.text === rest)) setExclusions((list) => [...list, { text: rest, answer: null }]);
    } else if (!nav.sorgular.includes(text)) setTerms([...nav.sorgular, text]);
    setTyped('');
  }, [typed, clipScope, exclusions, nav.sorgular, setTerms]);

  return {
    typed,
    terms: nav.sorgular,
    filters,
    exclusions,
    active,
    busy,
    error,
    answer: active ? answer : null,
    coverage,
    shown,
    more: split && !expanded ? split.rest.length : 0,
    expand: () => setExpanded(true),
    resultOf: (id) => byId.get(id),
    termLabel: (index) => {
      const term = nav.sorgular[index] ?? '';
      const left = answered?.terimler[index] === term ? answer?.metinler?.[index] : undefined;
      return left && left.trim() ? left : term;
    },
    type: setTyped,
    commit,
    removeTerm: (index) => setTerms(nav.sorgular.filter((_, i) => i !== index)),
    toggleFilter: (name) => setFilters((list) => (list.includes(name) ? list.filter((n) => n !== name) : [...list, name])),
    removeExclusion: (text) => setExclusions((list) => list.filter((c) => c.text !== text)),
    savedParts: () => ({ phrases: [...nav.sorgular, ...(typedTerm ? [typedTerm] : [])], exclusions: exclusions.map((c) => c.text) }),
    open: ({ phrases, exclusions: excluded }) => {
      setClipScope(null);
      setFilters([]);
      setTyped('');
      setExclusions([...new Set(excluded)].map((text) => ({ text, answer: null })));
      setTerms([...new Set(phrases)]);
    },
    inClip,
    openClipScope: (clip) => {
      setClipScope({ id: clip.id, name: clipName(clip) });
      setTyped('');
    },
    closeClipScope: () => {
      setClipScope(null);
      setTyped('');
    },
    refresh: () => {
      readCoverage();
      session.change(request, { force: true });
    },
    isMarked: (id) => marked.has(id),
    toggleTruth: (id) => {
      if (!truthQuery.trim()) return;
      setMarkFailed(false);
      const chips = exclusions.map((c) => splitChip(c.text, answer?.sayilar ?? []));
      truth.toggle(id, recordedRequest(truthQuery, answered, chips));
    },
    markFailed,
    isWrong: (id) => wrong.has(id),
    markWrong: (id) => {
      if (!truthQuery.trim() || !byId.has(id) || wrong.has(id)) return;
      wrongMarksOf(services).result(id, truthQuery);
      setWrong((w) => new Set([...w, id]));
    },
  };
}

/** The rows the grid shows: the search's results while one is in force, else the library list. */
export function gridRows(search: SearchView, listed: ClipRow[]): ClipRow[] {
  return search.shown ? search.shown.map((r) => r.clip) : listed;
}
