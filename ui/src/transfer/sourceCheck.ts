import type { PageServices } from '../bridge/services';

/** What a transfer is about to take (the check's argument). */
export type KaynakSecimi =
  | { tur: 'offload'; kokler: { path: string; only: string[] | null }[] }
  | { tur: 'hizli'; kaynaklar: string[] }
  | { tur: 'export'; ids: number[]; tasima: boolean };

/** The user's answer, sent on with the transfer command. */
export interface KaynakOnayi {
  atlanan_yollar: string[];
  tasima_onayi: string[];
}

export interface SourceReport {
  bulutta: string[];
  yerel_sayisi: number;
  tasima_onayi: string[];
  bulutlar: string[];
}

export interface SourceQuestion {
  report: SourceReport;
  answer(confirmed: boolean): void;
}

type Listener = (question: SourceQuestion | null) => void;

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

export function normalizeReport(raw: unknown): SourceReport {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    bulutta: texts(r.bulutta),
    yerel_sayisi: typeof r.yerel_sayisi === 'number' ? r.yerel_sayisi : 0,
    tasima_onayi: texts(r.tasima_onayi),
    bulutlar: texts(r.bulutlar),
  };
}

/**
 * The one way every transfer asks about its sources. One check at a time: a
 * call while one is pending answers null at once; `cancel` (or the caller's
 * panel closing) turns a late answer into null.
 */
export class SourceChecker {
  private active: number | null = null;
  private generation = 0;
  private question: SourceQuestion | null = null;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly services: () => PageServices) {}

  /** Rejects with the command's failure; resolves null when cancelled or already busy. */
  async kontrolEt(secim: KaynakSecimi): Promise<KaynakOnayi | null> {
    if (this.active !== null) return null;
    const mine = ++this.generation;
    this.active = mine;
    try {
      const report = normalizeReport(await this.services().invoke('aktarim_kaynak_kontrol', { secim }));
      if (mine !== this.generation) return null;
      if (report.bulutta.length === 0 && report.tasima_onayi.length === 0) return { atlanan_yollar: [], tasima_onayi: [] };
      const confirmed = await new Promise<boolean>((resolve) => {
        this.show({ report, answer: resolve });
      });
      if (mine !== this.generation || !confirmed) return null;
      return { atlanan_yollar: report.bulutta, tasima_onayi: report.tasima_onayi };
    } finally {
      if (mine === this.generation) this.show(null);
      if (this.active === mine) this.active = null;
    }
  }

  /** Forgets the check in flight: its answer, when it comes, is null. */
  cancel() {
    this.generation++;
    this.active = null;
    const open = this.question;
    this.show(null);
    open?.answer(false);
  }

  current(): SourceQuestion | null {
    return this.question;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private show(question: SourceQuestion | null) {
    this.question = question;
    for (const listener of [...this.listeners]) listener(question);
  }
}
