import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { runAction } from './actions';
import { NotificationCenter } from './center';
import { rowToNotice } from './display';
import { fakeNoticeLogic } from './fakeLogic';
import { deriveInputs, type NoticeFacts } from './sources';

setLanguage('en');

function setup() {
  const logic = fakeNoticeLogic();
  const counted: string[] = [];
  const center = new NotificationCenter(logic.services, { count: (n) => counted.push(n) });
  let facts: NoticeFacts = {};
  const feed = (change: Partial<NoticeFacts>) => {
    facts = { ...facts, ...change };
    return center.setInputs(deriveInputs({ ...facts, clear: (what) => what === 'error' && feed({ error: null }) }));
  };
  return { logic, center, feed, counted };
}

const failure = (eventId: string) => ({ failure: { key: 'notifications.error.import', eventId } });

describe('publishing derived notices', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

  it('the same failure twice: two notices with different event ids, one counted twice with the same id', async () => {
    const a = setup();
    await a.center.start();
    await a.feed({ error: failure('ev-1') });
    await a.feed({ error: failure('ev-2') });
    expect(a.logic.rows()).toHaveLength(2);

    const b = setup();
    await b.center.start();
    await b.feed({ error: failure('ev-1') });
    await b.feed({ error: failure('ev-1') });
    expect(b.logic.rows().map((r) => r.tekrar)).toEqual([2]);
    expect(b.counted).toEqual(['uyari.notifications.error.import']);
  });

  it('a standing count 12 → 13 → 12 gives three occurrences', async () => {
    const { logic, center, feed } = setup();
    await center.start();
    for (const missingCount of [12, 13, 12]) await feed({ volumesKnown: true, missingCount });
    expect(logic.rows().map((r) => JSON.parse(r.veri!).count)).toEqual([12, 13, 12]);
    const notify = logic.calls.filter((c) => c.command === 'notify').map((c) => c.args.yeniOlay);
    expect(notify).toEqual([false, true, true]);
    // the same count again is not sent
    await feed({ volumesKnown: true, missingCount: 12 });
    expect(logic.calls.filter((c) => c.command === 'notify')).toHaveLength(3);
  });

  it('toasts follow the level unless tost says otherwise', async () => {
    const { center, feed } = setup();
    await center.start();
    await feed({ clipCount: 10, coverCount: 4, unreadableCount: 1, volumesKnown: true, missingCount: 2 });
    const shown = center
      .state()
      .kayitlar.filter((n) => n.tost)
      .map((n) => n.anahtar);
    // missing thumbnails ("eksik", tost false) and unreadable clips never toast
    expect(shown).toEqual(['notifications.missing_files']);
  });

  it('a failed store keeps the input for the next successful reload', async () => {
    const { logic, center, feed } = setup();
    await center.start();
    logic.failing.add('notify');
    await feed({ ffmpegMissing: true });
    expect(center.state().kaynakHatasi).toBe(true);
    expect(center.state().kayitlar.map((n) => n.id)).toEqual(['durum:ffmpeg']);
    logic.failing.delete('notify');
    await feed({ ffmpegMissing: true });
    expect(logic.rows()).toHaveLength(0);
    await center.yenile();
    expect(logic.rows().map((r) => r.anahtar)).toEqual(['ffmpeg.missing']);
    expect(center.state().kaynakHatasi).toBe(false);
    expect(center.state().kayitlar.map((n) => [n.id, n.etkin])).toEqual([['1', true]]);
  });

  it('an export report goes to the desktop as well; marking read and clearing run on the chain', async () => {
    const { logic, center, feed } = setup();
    await center.start();
    await feed({ report: { eventId: 'r1', anahtar: 'notifications.message', veri: { mesaj: 'Export done' }, exportResult: { ok: 1 } } });
    expect(logic.calls.find((c) => c.command === 'sistem_bildirimi')?.args).toEqual({ metin: 'Export done' });
    await center.okunduYap();
    expect(logic.rows()[0].okundu).toBe(1);
    await center.temizle();
    expect(center.state().kayitlar).toEqual([]);
  });
});

describe('displayed notices', () => {
  const row = (anahtar: string, veri: object | null, eylem: string | null = null) => ({
    id: 5,
    an: 1_700_000_000,
    seviye: 'bilgi',
    anahtar,
    veri: veri && JSON.stringify(veri),
    eylem,
    okundu: 0,
    tekrar: 1,
  });

  it.each([
    [
      'a pre-reset backup offers open_backups',
      row('notifications.message', { mesaj: 'saved as sifirlama-oncesi-1712345678.db' }),
      'The library was reset. A backup of the old library was kept.',
      'open_backups',
    ],
    ['an unknown key keeps its action', row('gone.key', {}, 'relink'), 'This notice can no longer be shown.', 'relink'],
    ['a missing placeholder value', row('transfer.waiting', {}), 'This notice can no longer be shown.', undefined],
    [
      'numbers are formatted',
      row('notifications.missing_files', { count: 1200 }, 'relink'),
      '1,200 files can’t be reached.'.replace('’', "'"),
      'relink',
    ],
    [
      'the archived job',
      row('job.archived', { name: 'Offload A001' }, 'open_backups'),
      'An unfinished job was archived: Offload A001',
      'open_backups',
    ],
    // the values exactly as the catalogue records them
    [
      'a camera clock running ahead',
      row('notify.camera_clock_ahead', { name: 'FX3', sani: 3720 }, 'camera_clock_fix'),
      'The clock of FX3 seems to run 1 h 2 min ahead.',
      'camera_clock_fix',
    ],
    [
      'clips moved to the trash',
      row('notify.trash_purged', { done: 3, skipped: 0, bytes: 2_500_000_000 }),
      '3 rejected clips moved to the Trash (2.5 GB freed).',
      undefined,
    ],
    [
      'some clips left in place',
      row('notify.trash_purged_partial', { done: 1, skipped: 2, bytes: 0 }),
      '1 rejected clip moved to the Trash (0 B freed); left in place: 2.',
      undefined,
    ],
  ])('%s', (_name, r, text, action) => {
    const n = rowToNotice(r, new Set());
    expect(n.mesaj).toBe(text);
    expect(n.eylem?.id).toBe(action);
  });
});

describe('running an action', () => {
  it.each([
    ['undo_step', { grup: 0 }],
    ['undo_step', { grup: 'x' }],
    ['resume_transfer', {}],
    ['resume_download', { downloadId: 'somewhere-else' }],
    ['reveal', {}],
    ['no_such_action', {}],
  ])('%s with %j is invalid', async (action, values) => {
    const fail = vi.fn();
    const { services, calls } = fakeNoticeLogic();
    await runAction(action, values, { services, fail, openSettings: () => {} });
    expect(fail).toHaveBeenCalledWith({ key: 'notifications.action_invalid' });
    expect(calls).toEqual([]);
  });

  it.each([
    ['resume_transfer', { jobId: 4 }, 'yarim_aktarim_surdur', { id: 4 }],
    ['forget_transfer', { jobId: 4 }, 'yarim_aktarim_unut', { id: 4 }],
    ['resume_download', { downloadId: 'plugin:speech:large' }, 'plugin_download_model', { id: 'speech', model: 'large' }],
    ['reveal', { destination: '/mnt/out' }, 'reveal_in_folder', { path: '/mnt/out' }],
    ['retry_unresolved', {}, 'cozulemeyenleri_yeniden_dene', {}],
  ])('%s calls its command', async (action, values, command, args) => {
    const fail = vi.fn();
    const { services, calls } = fakeNoticeLogic();
    await runAction(action, values, { services, fail, openSettings: () => {} });
    expect(calls).toEqual([{ command, args }]);
    expect(fail).not.toHaveBeenCalled();
  });

  it('a failed command reaches the error state', async () => {
    const fail = vi.fn();
    const { services, failing } = fakeNoticeLogic();
    failing.add('yarim_aktarim_surdur');
    await runAction('resume_transfer', { jobId: 1 }, { services, fail, openSettings: () => {} });
    expect(fail.mock.calls[0][0].key).toBe('notifications.error.action');
  });
});
