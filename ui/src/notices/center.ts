import type { PageServices } from '../bridge/services';
import { buildDisplayed, rowToNotice } from './display';
import type { DisplayedNotice, NoticeInput, NotificationRow } from './types';

interface NotifyAnswer {
  yeni: boolean;
  id: number | null;
}

interface SourceRecord {
  signature: string;
  identity: string;
  answer?: NotifyAnswer;
  /** The reload number at which storing failed; a later reload lets it try again. */
  failedAt?: number;
}

export interface CenterHooks {
  /** Usage counter of the page measurements. */
  count(name: string): void;
  /** Translated text of a stored row, for the system notification. */
  systemText?(notice: DisplayedNotice): string;
}

export interface CenterState {
  rows: NotificationRow[];
  kayitlar: DisplayedNotice[];
  kaynakHatasi: boolean;
  toastIds: ReadonlySet<number>;
  ready: boolean;
}

function freshUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export function inputSignature(input: NoticeInput): string {
  return JSON.stringify([input.seviye, input.anahtar, input.veri ?? {}, input.eylem ?? null, input.tost !== false]);
}

/** Import and export reports, and a transfer waiting for its disk, also go to the desktop. */
function wantsSystemNotice(input: NoticeInput): boolean {
  if (input.kaynak === 'report') return /^notifications\.import_/.test(input.anahtar) || (input.veri?.exportResult ?? null) !== null;
  return input.kaynak.startsWith('yarim-aktarim-') && input.anahtar === 'transfer.waiting';
}

/**
 * The notification center: every read and write of the stored history runs on
 * one chain, so a publish, a read, a mark-read and a clear never interleave.
 */
export class NotificationCenter {
  private chain: Promise<unknown> = Promise.resolve();
  private sources = new Map<string, SourceRecord>();
  private inputs: NoticeInput[] = [];
  private rows: NotificationRow[] = [];
  private toastIds = new Set<number>();
  private storageFailed = false;
  private historyRead = false;
  private reloads = 0;
  private listeners = new Set<(state: CenterState) => void>();

  constructor(
    private readonly services: PageServices,
    private readonly hooks: CenterHooks,
  ) {}

  private run<T>(op: () => Promise<T>): Promise<T> {
    const next = this.chain.then(op, op);
    this.chain = next.catch(() => {});
    return next;
  }

  subscribe(listener: (state: CenterState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state());
    return () => this.listeners.delete(listener);
  }

  state(): CenterState {
    return {
      rows: this.rows,
      kayitlar: buildDisplayed(this.rows, this.inputs, this.toastIds),
      kaynakHatasi: this.storageFailed,
      toastIds: this.toastIds,
      ready: this.historyRead,
    };
  }

  private changed() {
    const state = this.state();
    for (const l of [...this.listeners]) l(state);
  }

  private async reread(): Promise<void> {
    const answer = await this.services.invoke<NotificationRow[]>('notifications');
    this.rows = Array.isArray(answer) ? answer : [];
    this.reloads += 1;
    const alive = new Set(this.rows.map((r) => r.id));
    for (const id of [...this.toastIds]) if (!alive.has(id)) this.toastIds.delete(id);
  }

  /** The first read at start; publishing waits for a successful read. */
  start(): Promise<void> {
    return this.yenile();
  }

  yenile(): Promise<void> {
    return this.run(async () => {
      try {
        await this.reread();
        this.historyRead = true;
        this.storageFailed = false;
      } catch {
        this.storageFailed = true;
        console.warn('Bildirim geçmişi okunamadı');
      }
      this.changed();
    }).then(() => this.publishAll());
  }

  /** Hands the center the current derived inputs. */
  setInputs(inputs: NoticeInput[]): Promise<void> {
    this.inputs = inputs;
    this.changed();
    return this.publishAll();
  }

  /** Publishes one input now, with a random signature when it has none. */
  yayinla(input: NoticeInput): Promise<void> {
    return this.run(() => this.publishOne({ ...input, imza: input.imza ?? freshUuid() }));
  }

  private publishAll(): Promise<void> {
    return this.run(async () => {
      if (!this.historyRead) return;
      const present = new Set(this.inputs.map((i) => i.kaynak));
      for (const source of [...this.sources.keys()]) if (!present.has(source)) this.sources.delete(source);
      for (const input of [...this.inputs]) await this.publishOne(input);
    });
  }

  private async publishOne(input: NoticeInput): Promise<void> {
    const signature = input.imza ?? inputSignature(input);
    const previous = this.sources.get(input.kaynak);
    if (previous && previous.signature === signature && (previous.failedAt === undefined || previous.failedAt >= this.reloads)) return;
    const newOccurrence = previous !== undefined && previous.signature !== signature && !input.tekrarSay;
    const record: SourceRecord =
      previous && previous.signature === signature ? previous : { signature, identity: input.imza ?? freshUuid() };
    record.failedAt = undefined;
    this.sources.set(input.kaynak, record);
    const toast = input.tost ?? input.seviye !== 'bilgi';
    try {
      if (!record.answer) {
        const answer = await this.services.invoke<NotifyAnswer>('notify', {
          seviye: input.seviye,
          anahtar: input.anahtar,
          veri: input.veri ? JSON.stringify(input.veri) : null,
          eylem: input.eylem ?? null,
          kaynak: input.kaynak,
          imza: record.identity,
          yeniOlay: newOccurrence,
          tekrarSay: input.tekrarSay === true,
          durum: input.durum === true,
        });
        record.answer = { yeni: answer?.yeni === true, id: typeof answer?.id === 'number' ? answer.id : null };
        if (record.answer.yeni && input.seviye !== 'bilgi') this.hooks.count('uyari.' + input.anahtar);
      }
      await this.reread();
      this.storageFailed = false;
      const { yeni, id } = record.answer;
      if (yeni && id !== null) {
        if (toast) this.toastIds.add(id);
        const row = this.rows.find((r) => r.id === id);
        if (row && wantsSystemNotice(input)) {
          const notice = rowToNotice(row, this.toastIds);
          const metin = this.hooks.systemText ? this.hooks.systemText(notice) : notice.mesaj;
          this.services.invoke('sistem_bildirimi', { metin }).catch(() => {});
        }
      }
      // only the state that produced this very notice is cleared
      const current = this.inputs.find((i) => i.kaynak === input.kaynak) ?? input;
      const currentSignature = current.imza ?? inputSignature(current);
      const consumed = current.onKaydedildi ?? input.onKaydedildi;
      if (currentSignature === signature && consumed) {
        // a one-off notice is used up: raising it again is a new publish
        if (this.sources.get(input.kaynak) === record) this.sources.delete(input.kaynak);
        consumed();
      }
    } catch {
      this.storageFailed = true;
      record.failedAt = this.reloads;
      console.warn('Bildirim kaydedilemedi');
    }
    this.changed();
  }

  okunduYap(): Promise<void> {
    return this.run(async () => {
      try {
        await this.reread();
        const ids = this.rows.filter((r) => r.okundu === 0).map((r) => r.id);
        if (ids.length > 0) {
          await this.services.invoke('notifications_mark_read', { ids });
          await this.reread();
        }
      } catch {
        this.storageFailed = true;
        console.warn('Bildirimler okundu işaretlenemedi');
      }
      this.changed();
    });
  }

  temizle(): Promise<void> {
    return this.run(async () => {
      try {
        await this.services.invoke('notifications_clear');
        this.rows = [];
        this.toastIds.clear();
      } catch {
        this.storageFailed = true;
        console.warn('Bildirim geçmişi temizlenemedi');
      }
      this.changed();
    });
  }

  /** Forgets what was published, so the current inputs go to a new catalogue again. */
  defteriUnut(): Promise<void> {
    this.sources.clear();
    return this.publishAll();
  }

  /** Drops a toast once it was shown or hidden by the user. */
  dropToast(id: string) {
    if (this.toastIds.delete(Number(id))) this.changed();
  }
}
