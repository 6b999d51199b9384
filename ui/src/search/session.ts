import { isSuperseded, type SearchAnswer, type SearchScope } from './rules';

export interface SearchRequest {
  terimler: string[];
  suzgecler: string[];
  kapsam: SearchScope;
  dil: string;
}

export const TYPING_PAUSE_MS = 200;

type Invoke = <T>(command: string, args: object) => Promise<T>;

/**
 * The search box's side of the search contract: one search 200 ms after the
 * last change, each with a new request number; a change while a search runs
 * drops that search; only the newest request's answer counts, and a
 * superseded search ends without a word.
 */
export class SearchSession {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastIstek = 0;
  private newest = 0;
  private inFlight: number | null = null;
  private wanted: string | null = null;

  constructor(
    private readonly invoke: Invoke,
    private readonly onAnswer: (answer: SearchAnswer | null, request: SearchRequest | null) => void,
    private readonly onError: (failure: unknown) => void,
    private readonly onBusy: (busy: boolean) => void = () => {},
    private readonly pauseMs = TYPING_PAUSE_MS,
  ) {}

  /** The query changed; null means there is nothing to search for. */
  change(request: SearchRequest | null, { force = false } = {}) {
    const key = request ? JSON.stringify(request) : null;
    if (key === this.wanted && !force) return;
    this.wanted = key;
    this.dropRunning();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!request) {
      this.newest = 0;
      this.onBusy(false);
      this.onAnswer(null, null);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send(request);
    }, this.pauseMs);
  }

  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.dropRunning();
  }

  private dropRunning() {
    if (this.inFlight === null) return;
    const istek = this.inFlight;
    this.inFlight = null;
    // an answer still on its way belongs to a query the box no longer shows
    this.newest = 0;
    this.invoke('search_birak', { istek }).catch(() => {});
  }

  private async send(request: SearchRequest) {
    const istek = ++this.lastIstek;
    this.newest = istek;
    this.inFlight = istek;
    this.onBusy(true);
    try {
      const answer = await this.invoke<SearchAnswer>('search', { ...request, istek });
      if (istek !== this.newest) return;
      this.inFlight = null;
      this.onBusy(false);
      this.onAnswer(answer, request);
    } catch (failure) {
      if (istek !== this.newest) return;
      this.inFlight = null;
      this.onBusy(false);
      if (!isSuperseded(failure)) this.onError(failure);
    }
  }
}
