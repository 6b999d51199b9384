import { describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { deriveInputs, stuckChannels } from './sources';

setLanguage('en');

describe('derived notice sources', () => {
  it.each([
    [
      'a failed export is critical and opens its report',
      { exportFailed: true, exportResult: { id: 1 } },
      'kritik',
      'show_export_report',
      true,
    ],
    ['an undo group wins over a path', { undoGroup: 4, path: '/x' }, 'bilgi', 'undo_step', false],
    ['skipped files make it incomplete', { exportSkipped: 2, path: '/out' }, 'eksik', 'reveal', true],
    ['a backup key opens the backups', { anahtar: 'backup.created', path: '/b' }, 'bilgi', 'open_backups', false],
    ['a volume to eject', { ejectPath: '/media/u/CARD' }, 'bilgi', 'eject', false],
    ['asks for a toast itself', { toast: true }, 'bilgi', undefined, true],
  ])('report: %s', (_name, report, level, action, toast) => {
    const [input] = deriveInputs({ report: { eventId: 'e1', ...report } });
    expect([input.seviye, input.eylem, input.tost, input.imza]).toEqual([level, action, toast, 'e1']);
  });

  it('half-done transfers: approval, another disk, waiting; queued ones give nothing', () => {
    const inputs = deriveInputs({
      halfDone: [
        { id: 1, komut: 'offload', hedef: '/mnt/raid/Day1', biten: 25, toplam: 100, onay_bekliyor: true, duraklatilmisti: true },
        { id: 2, farkli: ['CARD_B'] },
        { id: 3, eksik: ['CARD_C'], kopan: null },
        { id: 4, sirada: true, eksik: ['X'] },
      ],
    });
    expect(inputs.map((i) => [i.kaynak, i.anahtar, i.eylem])).toEqual([
      ['yarim-aktarim-1', 'transfer.resume_ask_paused', 'resume_transfer'],
      ['yarim-aktarim-2', 'transfer.wrong_disk', 'forget_transfer'],
      ['yarim-aktarim-3', 'transfer.waiting', 'forget_transfer'],
    ]);
    expect(inputs[0].veri).toEqual({ kind: 'Offload', folder: 'Day1', progress: '25%', jobId: 1 });
    expect(inputs[2].veri).toEqual({ name: 'CARD_C', jobId: 3 });
  });

  it('capability failures, except the atlas one, with their examples and signature', () => {
    const inputs = deriveInputs({
      capabilityFailures: [
        { reason: 'arac_yok', count: 2, examples: ['a.mov', 'b.mov'] },
        { reason: 'atlas_dusdu', count: 9, examples: [] },
        { reason: 'garip', count: 1, examples: ['c.mxf'] },
      ],
    });
    expect(inputs.map((i) => [i.kaynak, i.anahtar, i.seviye, i.eylem, i.imza])).toEqual([
      ['yetenek-arac_yok', 'dusen.tool_missing', 'eksik', 'setup_open', 'arac_yok:2'],
      ['yetenek-garip', 'dusen.unknown', 'bilgi', undefined, 'garip:1'],
    ]);
    expect(inputs[0].veri).toEqual({ count: 2, ayrinti: 'a.mov b.mov' });
  });

  it('the backup reminder needs an old backup, a big library and no transfer', () => {
    const base = { lastBackupAgeSeconds: 700_000, clipCount: 501 };
    expect(deriveInputs(base).map((i) => i.kaynak)).toEqual(['backup-reminder']);
    expect(deriveInputs({ ...base, clipCount: 500 })).toEqual([]);
    expect(deriveInputs({ ...base, backgroundTransfer: true })).toEqual([]);
    expect(deriveInputs({ ...base, lastBackupAgeSeconds: 600_000 })).toEqual([]);
    expect(deriveInputs({ ...base, lastBackupAgeSeconds: null }).map((i) => i.kaynak)).toEqual(['backup-reminder']);
  });

  it('stuck channels come from the machine snapshot', () => {
    const haller = [
      { kanal: 'gorsel', hal: 'bekliyor', neden: 'ariza' },
      { kanal: 'konusma', hal: 'bekliyor', neden: 'pil' },
      { kanal: 'ocr', hal: 'bekliyor', neden: 'ariza' },
    ];
    expect(stuckChannels({ arka_plan: { haller } })).toEqual(['gorsel', 'ocr']);
    expect(deriveInputs({ stuckChannels: ['gorsel', 'ocr'] })[0]).toMatchObject({
      kaynak: 'sense-ariza',
      imza: 'gorsel,ocr',
      eylem: 'retry_unresolved',
    });
  });
});
