import { Channel } from '../bridge/channel';
import type { PageServices } from '../bridge/services';
import { raiseReport } from '../notices/store';
import { readImportReport, readQueueNotice, transferFailureText, type QueueNotice } from '../transfer/results';
import { runOffload } from '../transfer/offload';
import type { AktarimKoku } from '../transfer/quickCopy';
import type { SourceChecker } from '../transfer/sourceCheck';
import { readProgress, type ProgressRow } from './cards';

export type RunCommand = 'import_batch' | 'offload_apply' | 'offload_ve_aktar';

export interface RunState {
  hal: 'bos' | 'calisiyor' | 'bitti';
  komut: RunCommand | null;
  hedef: string;
  rows: ProgressRow[];
  queue: QueueNotice | null;
  sonuc: unknown;
  hata: string | null;
  /** What the phone import would copy and how much of it the target already holds. */
  hedefte: { toplam: number; zaten: number } | null;
  /** The logic resumed this transfer by itself (its card came back). */
  resumed?: boolean;
}

const IDLE: RunState = { hal: 'bos', komut: null, hedef: '', rows: [], queue: null, sonuc: null, hata: null, hedefte: null };

/**
 * The import screen's one transfer at a time. It outlives the screen: the
 * panel may close while a queued import waits, and the toolbar shows it.
 */
export class ImportRun {
  private state: RunState = IDLE;
  private readonly listeners = new Set<(s: RunState) => void>();

  current(): RunState {
    return this.state;
  }

  busy(): boolean {
    return this.state.hal === 'calisiyor';
  }

  subscribe(listener: (s: RunState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Back to no run once its result was seen. */
  clear() {
    if (this.state.hal === 'bitti') this.set(IDLE);
  }

  progress(raw: unknown) {
    if (this.state.hal !== 'calisiyor') return;
    const row = readProgress(raw);
    if (!row) return;
    const rows = this.state.rows.filter((r) => r.kaynak !== row.kaynak);
    const at = this.state.rows.findIndex((r) => r.kaynak === row.kaynak);
    rows.splice(at < 0 ? rows.length : at, 0, row);
    this.set({ ...this.state, rows });
  }

  /**
   * Catalogues the roots in place. Nothing is sent when no video is to be
   * looked at; `onQueued` hears that the job waits behind another one.
   */
  async importBatch(services: PageServices, kokler: AktarimKoku[], adet: number, onQueued?: () => void): Promise<void> {
    if (this.busy() || adet <= 0) return;
    this.set({ ...IDLE, hal: 'calisiyor', komut: 'import_batch' });
    const before = await services.invoke<unknown>('last_file_id').catch(() => null);
    const channel = new Channel((message) => {
      const notice = readQueueNotice(message);
      if (!notice) return;
      this.set({ ...this.state, queue: notice });
      if (notice.hal === 'sirada') onQueued?.();
    });
    try {
      const sonuc = await services.invoke('import_batch', { kokler, adet, baslangic: channel });
      this.finish({ sonuc });
      await afterImport(services, readImportReport(sonuc).fresh, typeof before === 'number' ? before : null);
    } catch (error) {
      this.finish({ hata: failureText(error) });
    }
  }

  /** Copies the roots to `hedef` (then catalogues the copies) after the source check. */
  async offload(services: PageServices, checker: SourceChecker, kokler: AktarimKoku[], hedef: string, thenImport: boolean): Promise<void> {
    if (this.busy()) return;
    const komut: RunCommand = thenImport ? 'offload_ve_aktar' : 'offload_apply';
    this.set({ ...IDLE, hal: 'calisiyor', komut, hedef });
    if (kokler.some((k) => k.path.startsWith('iphone:'))) {
      services.invoke<{ toplam?: number; zaten?: number }>('telefon_hedefte', { kokler, hedef }).then(
        (n) =>
          this.state.komut === komut &&
          this.set({ ...this.state, hedefte: { toplam: Number(n?.toplam) || 0, zaten: Number(n?.zaten) || 0 } }),
        () => {},
      );
    }
    const before = thenImport ? await services.invoke<unknown>('last_file_id').catch(() => null) : null;
    try {
      const outcome = await runOffload(services, checker, kokler, hedef, thenImport);
      if (outcome.tur === 'vazgecildi') {
        this.set(IDLE);
        return;
      }
      this.finish({ sonuc: outcome.result });
      if (outcome.tur === 'offload_ve_aktar')
        await afterImport(services, outcome.result.aktarim?.fresh ?? 0, typeof before === 'number' ? before : null);
    } catch (error) {
      this.finish({ hata: failureText(error) });
    }
  }

  /**
   * A transfer the logic resumed by itself once its card was back: shown as
   * running again, in place of the result that told of the pulled card.
   */
  resumed(komut: unknown) {
    if (this.busy() || (komut !== 'offload_apply' && komut !== 'offload_ve_aktar')) return;
    this.set({ ...IDLE, hal: 'calisiyor', komut, hedef: this.state.hedef, resumed: true });
  }

  /** The resumed transfer ended: its result, as a run started here shows it. */
  resumeEnded(payload: unknown) {
    if (!this.state.resumed || this.state.hal !== 'calisiyor') return;
    const p = (payload ?? {}) as { sonuc?: unknown; hata?: unknown; hedef?: unknown };
    if (typeof p.hedef === 'string' && p.hedef !== '') this.state = { ...this.state, hedef: p.hedef };
    if (typeof p.hata === 'string' && p.hata !== '') this.finish({ hata: failureText(p.hata) });
    else this.finish({ sonuc: p.sonuc ?? null });
  }

  private finish(end: { sonuc?: unknown; hata?: string }) {
    this.set({ ...this.state, hal: 'bitti', sonuc: end.sonuc ?? null, hata: end.hata ?? null, queue: null });
  }

  private set(next: RunState) {
    this.state = next;
    for (const l of [...this.listeners]) l(next);
  }
}

const failureText = transferFailureText;

/**
 * After an import that added clips: the short-clip notice for the clips past
 * the id read before, and the preview copies. Until preview copies exist
 * their command answers "not built" and nothing more happens.
 */
async function afterImport(services: PageServices, added: number, lastIdBefore: number | null) {
  if (added <= 0) return;
  if (lastIdBefore !== null) {
    const short = await services.invoke<unknown>('short_clip_count', { after_id: lastIdBefore }).catch(() => 0);
    if (typeof short === 'number' && short > 0)
      raiseReport({ eventId: `kisa-${Date.now()}`, anahtar: 'import.result.added', veri: { count: added }, shortClips: short });
  }
  await services.invoke('agir_kopyalari_hazirla').catch(() => null);
}

export const importRun = new ImportRun();

/** The machine's jobs that the import screen runs. */
const TRANSFER_KINDS = new Set(['ice_aktarma', 'diske_alma', 'diske_alma_ve_ice_aktarma']);
/** The stop buttons of such a job, as the machine panel shows them. */
const STOP_COMMANDS = new Set(['import_durdur', 'aktarma_birak']);

/**
 * Stops the running transfer as the machine panel's stop does: the commands
 * take the job's id, which only the machine state knows.
 */
export async function stopRunningTransfer(services: PageServices): Promise<void> {
  const snapshot = await services.invoke<unknown>('makine_durumu');
  const jobs = snapshot && typeof snapshot === 'object' ? (snapshot as { isler?: unknown }).isler : null;
  for (const job of Array.isArray(jobs) ? jobs : []) {
    const row = job as { tur?: unknown; eylemler?: unknown };
    if (typeof row.tur !== 'string' || !TRANSFER_KINDS.has(row.tur) || !Array.isArray(row.eylemler)) continue;
    for (const action of row.eylemler as { komut?: unknown; args?: unknown }[]) {
      if (typeof action.komut === 'string' && STOP_COMMANDS.has(action.komut)) {
        await services.invoke(action.komut, (action.args ?? {}) as object);
        return;
      }
    }
  }
}
