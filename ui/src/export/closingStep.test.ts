import { beforeEach, describe, expect, it } from 'vitest';
import { registerSlotHook } from '../app/slots';
import { recordingServices, type RecordedCalls } from '../bridge/testServices';
import { setLanguage } from '../i18n/i18n';
import { noticeFacts, resetFacts } from '../notices/store';
import { keepMemories, qualityOf } from '../plugins/RecallMemories';
import { deliveryWhole, leftBehind, runClosingStep } from './closingStep';

setLanguage('en');
beforeEach(resetFacts);

const SUMMARY = {
  done: 2,
  bytes: 2_000_000_000,
  failed: 0,
  changed: 0,
  paylasilan: 0,
  takili_degil: 0,
  kartta: 0,
  korunan: 1,
  teslimde: 0,
};
const end = (baglam: object, extra: object = {}) => ({
  sonuc: { moved: 1, durduruldu: false, kopan_birim: null, dolan_hedef: null },
  baglam,
  hedef: '/t',
  proje: '/t/Trip',
  durum: 'tamamlandi',
  ...extra,
});

describe('the closing step', () => {
  it.each([
    [{ durum: 'tamamlandi', sonuc: {} }, true],
    [{ durum: 'birakildi', sonuc: {} }, false],
    [{ durum: 'tamamlandi', sonuc: { durduruldu: true } }, false],
    [{ durum: 'tamamlandi', sonuc: { kopan_birim: 'RAID' } }, false],
    [{ durum: 'tamamlandi', sonuc: { dolan_hedef: '/t' } }, false],
  ])('a delivery %j may trash: %s', (payload, whole) => expect(deliveryWhole(payload)).toBe(whole));

  it('counts what stayed without the protected clips', () => {
    expect(leftBehind({ ...SUMMARY, failed: 1, changed: 2, paylasilan: 1, takili_degil: 1, kartta: 3, korunan: 9 })).toBe(8);
  });

  it('trashes the carried ids with the delivery root as the excluded root and tells the receipt', async () => {
    const calls: RecordedCalls = [];
    const outcome = await runClosingStep(
      recordingServices({ rejects_move_to_trash: SUMMARY }, calls),
      end({ kapanis: { cop: true, ani: false }, kapanisIdleri: [5, 6] }),
      new Set(),
    );
    expect(outcome).toBe('done');
    expect(calls).toEqual([{ command: 'rejects_move_to_trash', args: { scopes: ['reject'], ids: [5, 6], haricKok: '/t/Trip' } }]);
    expect(noticeFacts().report).toMatchObject({ anahtar: 'closing.trash_receipt', veri: { count: 2, size: '2 GB', failed: 0 } });
  });

  it('does nothing without the choice, and tells why after a delivery that did not finish', async () => {
    const calls: RecordedCalls = [];
    expect(await runClosingStep(recordingServices({}, calls), end({ kapanis: null, kapanisIdleri: [5] }), new Set())).toBe('none');
    expect(
      await runClosingStep(
        recordingServices({}, calls),
        end({ kapanis: { cop: true }, kapanisIdleri: [5] }, { durum: 'birakildi' }),
        new Set(),
      ),
    ).toBe('skipped');
    expect(calls).toEqual([]);
    expect(noticeFacts().report?.anahtar).toBe('closing.trash_skipped');
  });
});

describe('memory copies before the trash', () => {
  it.each([
    ['540', '540'],
    ['1080', '1080'],
    ['720', '720'],
    ['2160', '720'],
    [null, '720'],
  ])('the stored size %s is used as %s', (stored, used) => expect(qualityOf(stored)).toBe(used));

  it('keeps the clips whose copy failed, and every clip without a root or when the copies cannot run', async () => {
    const calls: RecordedCalls = [];
    const services = recordingServices({ recall_ani_cop: { yazilan: 1, bayt: 1, haric: [6] }, get_setting: '540' }, calls);
    expect(await keepMemories(services, { ids: [5, 6], kok: '/t/Trip', ani: true })).toEqual([6]);
    expect(calls.at(-1)).toEqual({ command: 'recall_ani_cop', args: { ids: [5, 6], kok: '/t/Trip', klasor: 'Memories', kalite: '540' } });
    expect(await keepMemories(services, { ids: [5, 6], kok: null, ani: true })).toEqual([5, 6]);
    expect(
      await keepMemories(recordingServices({ recall_ani_cop: new Error('corvak:error:{"key":"error.backend.busy_mutation"}') }), {
        ids: [5],
        kok: '/t',
        ani: true,
      }),
    ).toEqual([5]);
    expect(await keepMemories(services, { ids: [5, 6], kok: '/t', ani: false })).toEqual([]);
  });
});

describe('the closing step with its hook', () => {
  it('leaves out what the memory-copy hook keeps', async () => {
    registerSlotHook('kapanis.cope_oncesi', () => [6]);
    const calls: RecordedCalls = [];
    await runClosingStep(
      recordingServices({ rejects_move_to_trash: SUMMARY, recall_ani_cop: { haric: [] } }, calls),
      end({ kapanis: { cop: true, ani: false }, kapanisIdleri: [5, 6] }),
      new Set(['recall']),
    );
    expect(calls.find((c) => c.command === 'rejects_move_to_trash')?.args?.ids).toEqual([5]);
  });
});
