export interface NavState {
  scope: string;
  filter: string;
  tagFilter: string;
  colFilter: number;
  aktifFiltreler: string[];
  anchor: number;
  cursor: number;
  maybeTuru: boolean;
  kapanistanGelindi: boolean;
  davetKapandi: boolean;
  sorgular: string[];
}

export const DEFAULT_NAV: Readonly<NavState> = Object.freeze({
  scope: 'all',
  filter: 'all',
  tagFilter: '',
  colFilter: 0,
  aktifFiltreler: [],
  anchor: 0,
  cursor: 0,
  maybeTuru: false,
  kapanistanGelindi: false,
  davetKapandi: false,
  sorgular: [],
});

export type Target =
  | { tur: 'sirada' }
  | { tur: 'tumKlipler' }
  | { tur: 'yapilanIs'; ad: string }
  | { tur: 'kararsizTuru' }
  | { tur: 'kova'; kova: string }
  | { tur: 'klasorlenen' }
  | { tur: 'teslim' }
  | { tur: 'karar'; karar: string }
  | { tur: 'klasor'; id: number }
  | { tur: 'kopyalar' }
  | { tur: 'gun'; tarih: string }
  | { tur: 'cekim'; kapsam: string }
  | { tur: 'kisaKlipler' }
  | { tur: 'benzerler'; klipId: number }
  | { tur: 'benzerSahneler'; klipId: number };

const SHOT_LIST = 'cekim_listesi:';

/** The navigation state a target leads to; every target starts from the defaults. */
export function kapsamaGit(prev: NavState, target: Target, keepCursor = false): NavState {
  const base: NavState = { ...DEFAULT_NAV, aktifFiltreler: [], sorgular: [], cursor: keepCursor ? prev.cursor : 0 };
  const keep: NavState = {
    ...base,
    tagFilter: prev.tagFilter,
    colFilter: prev.colFilter,
    aktifFiltreler: [...prev.aktifFiltreler],
  };
  switch (target.tur) {
    case 'sirada':
      return { ...base, scope: 'inbox', filter: 'sirada' };
    case 'tumKlipler':
      return keep;
    case 'yapilanIs':
      return { ...base, aktifFiltreler: [target.ad] };
    case 'kararsizTuru':
      return { ...keep, colFilter: 0, filter: 'maybe', maybeTuru: true };
    case 'kova':
      if (target.kova === 'foldered') return { ...keep, filter: 'klasorlenen', kapanistanGelindi: true };
      return {
        ...keep,
        colFilter: 0,
        filter: target.kova === 'rejected' ? 'reject' : 'maybe',
        kapanistanGelindi: true,
      };
    case 'klasorlenen':
      return { ...keep, filter: 'klasorlenen' };
    case 'teslim':
      return { ...base, filter: 'teslim' };
    case 'karar':
      return { ...keep, filter: target.karar, colFilter: target.karar === 'klasorlenen' ? prev.colFilter : 0 };
    case 'klasor':
      return { ...base, filter: prev.filter === 'klasorlenen' ? 'klasorlenen' : 'all', colFilter: target.id };
    case 'kopyalar':
      return { ...base, scope: 'dupes' };
    case 'gun':
      return { ...base, scope: `date:${target.tarih}`, filter: prev.filter };
    case 'cekim':
      return { ...base, scope: target.kapsam, filter: target.kapsam.startsWith(SHOT_LIST) ? 'all' : prev.filter };
    case 'kisaKlipler':
      return { ...base, aktifFiltreler: ['short'] };
    case 'benzerler':
      return { ...base, scope: 'retake', anchor: target.klipId };
    case 'benzerSahneler':
      return { ...base, scope: 'semantic', anchor: target.klipId };
  }
}

/** The queue and a maybe pass are the culling flows that the lenvor view walks through. */
export function isCullingFlow(nav: NavState): boolean {
  if (nav.sorgular.length > 0 || nav.colFilter !== 0 || nav.tagFilter !== '') return false;
  return (nav.scope === 'inbox' && nav.filter === 'sirada') || (nav.filter === 'maybe' && nav.maybeTuru);
}

/**
 * Where switching between the overview and the lenvor view has to move the
 * navigation: into the queue when entering lenvor from anything else, out to
 * all clips when leaving a culling flow for the overview.
 */
export function modeSwitchTarget(nav: NavState, entering: 'akis' | 'izgara'): Target | null {
  const culling = isCullingFlow(nav);
  if (entering === 'akis' && !culling) return { tur: 'sirada' };
  if (entering === 'izgara' && culling) return { tur: 'tumKlipler' };
  return null;
}

/** The arguments the library view sends to list_videos for a navigation state. */
export function listArguments(nav: NavState, sort = 'mtime', dir = 'desc') {
  return {
    sort,
    dir,
    query: nav.sorgular.join(' '),
    filter: nav.filter,
    tag: nav.tagFilter,
    collection: nav.colFilter,
    scope: nav.scope,
    anchor: nav.anchor,
    filters: nav.aktifFiltreler,
  };
}

/** A temporary excursion that remembers, once, the state it left. */
export class NavMark {
  private saved: NavState | null = null;

  isaretiAc(current: NavState, next: NavState): NavState {
    this.saved ??= current;
    return next;
  }

  isarettenDon(current: NavState): NavState {
    const back = this.saved ?? kapsamaGit(current, { tur: 'tumKlipler' });
    this.saved = null;
    return back;
  }
}
