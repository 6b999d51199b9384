import type { PageServices } from '../bridge/services';
import type { ClipRow } from '../app/library';
import { normalizeError } from '../bridge/errors';
import { translate } from '../i18n/i18n';
import { updateFacts } from '../notices/store';
import { lastPathPart } from '../machine/rows';
import { copyRates, makeSourceRecord, mergeFrameTimes, momentMs, needsFrameTimes, type SourceRecord } from './frames';

/**
 * The frame model of one video element: replaced with every source, the
 * copy's rate measured once per path, frame times fetched for variable-rate
 * clips (one request in flight per record).
 */
export class FrameModel {
  record: SourceRecord | null = null;
  private asking: SourceRecord | null = null;

  constructor(private services: PageServices) {}

  setSource(src: string, row: ClipRow, copyPath: string | null): SourceRecord {
    if (this.record && this.record.src === src && this.record.klipId === row.id) return this.record;
    const record = makeSourceRecord(src, row, copyPath);
    this.record = record;
    if (record.tur === 'kopya' && !record.olculdu && record.yol) {
      const path = record.yol;
      this.services.invoke<unknown>('kopya_kare_hizi', { yol: path }).then(
        (rate) => {
          if (typeof rate !== 'number' || !Number.isFinite(rate) || rate <= 0) return;
          copyRates.set(path, rate);
          if (this.record === record) {
            record.fps = rate;
            record.olculdu = true;
          }
        },
        () => {},
      );
    }
    return record;
  }

  /** Called whenever a position is to be shown. */
  position(t: number): Promise<void> {
    const record = this.record;
    if (!record || !needsFrameTimes(record, t) || this.asking === record) return Promise.resolve();
    this.asking = record;
    return this.services
      .invoke<unknown>('kare_zamanlari', { id: record.klipId, ms: momentMs(t) })
      .then(
        (answer) => {
          if (!Array.isArray(answer) || this.record !== record) return;
          record.zamanlar = mergeFrameTimes(
            record.zamanlar,
            answer.filter((n): n is number => typeof n === 'number' && Number.isFinite(n)),
          );
        },
        () => {},
      )
      .finally(() => {
        if (this.asking === record) this.asking = null;
      });
  }
}

export type SaveOutcome = { tur: 'kaydedildi'; path: string } | { tur: 'vazgecildi' } | { tur: 'hata'; key: string };

/** Saves the frame at t: proposal, the save chooser, then the grab; the outcome becomes a notice. */
export async function saveFrame(services: PageServices, id: number, t: number): Promise<SaveOutcome> {
  const ms = momentMs(t);
  try {
    const proposal = await services.invoke<{ ad: string; klasor: string | null }>('kare_onerisi', { id, ms });
    const defaultPath = proposal.klasor ? `${proposal.klasor.replace(/\/+$/, '')}/${proposal.ad}` : proposal.ad;
    const chosen = await services.invoke<unknown>('plugin:dialog|save', {
      options: { title: translate('space.kare_kaydet'), filters: [{ name: 'PNG', extensions: ['png'] }], defaultPath },
    });
    if (typeof chosen !== 'string' || chosen === '') return { tur: 'vazgecildi' };
    const path = await services.invoke<string>('kare_kaydet', { id, ms, hedefYol: chosen });
    updateFacts({
      playerNotice: {
        kaynak: 'kare',
        seviye: 'bilgi',
        anahtar: 'space.kare_kaydedildi',
        veri: { path, name: lastPathPart(path) },
        eylem: 'reveal',
        tost: true,
      },
    });
    return { tur: 'kaydedildi', path };
  } catch (failure) {
    const error = normalizeError(failure);
    updateFacts({ playerNotice: { kaynak: 'kare', seviye: 'eksik', anahtar: error.key, veri: error.params, tost: true } });
    services.invoke('dosya_hali', { ids: [id] }).catch(() => {});
    return { tur: 'hata', key: error.key };
  }
}
