import { hasKey, translate, formatNumber } from '../i18n/i18n';
import { crashStageText } from '../i18n/i18n';
import { TONE, levelOf, type DisplayedNotice, type NoticeInput, type NotificationRow } from './types';
import { formatBytes } from '../transfer/quickCopy';

const PRE_RESET_BACKUP = /sifirlama-oncesi-\d+\.db/;

function parseValues(veri: string | null): Record<string, unknown> {
  if (!veri) return {};
  try {
    const parsed: unknown = JSON.parse(veri);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The message's own values: texts as they are, numbers formatted. */
function messageParams(values: Record<string, unknown>): Record<string, string> {
  const params: Record<string, string> = {};
  for (const [name, value] of Object.entries(values)) {
    if (typeof value === 'string') params[name] = value;
    else if (typeof value === 'number' && Number.isFinite(value)) params[name] = formatNumber(value);
  }
  return params;
}

function rawText(key: string): string | null {
  // the English text decides which placeholders the message needs
  return hasKey(key) ? translate(key, {}) : null;
}

/** The translation when every placeholder has a value, else the unreadable-record text. */
export function fillMessage(key: string, params: Record<string, string | number>): string {
  const raw = rawText(key);
  if (raw === null) return translate('notifications.record_unreadable');
  const wanted = [...raw.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);
  if (wanted.some((name) => !(name in params))) return translate('notifications.record_unreadable');
  return translate(key, params);
}

function durationText(seconds: number): string {
  const abs = Math.abs(Math.round(seconds));
  const h = Math.floor(abs / 3600);
  const m = Math.floor((abs % 3600) / 60);
  const s = abs % 60;
  if (h > 0) return translate('notifications.duration_hm', { h, m });
  if (m > 0) return translate('notifications.duration_ms', { m, s });
  return translate('notifications.duration_s', { s });
}

function actionLabel(action: string, params: Record<string, string | number>): string {
  const key = `notifications.action.${action}`;
  return hasKey(key) ? translate(key, params) : translate('common.show');
}

/** A stored row as the panel and the toast show it. */
export function rowToNotice(row: NotificationRow, toastIds: ReadonlySet<number>): DisplayedNotice {
  const values = parseValues(row.veri);
  const params: Record<string, string | number> = messageParams(values);
  let key = row.anahtar;
  let action = row.eylem;
  let message: string;
  if (key === 'notifications.message' && typeof values.mesaj === 'string' && PRE_RESET_BACKUP.test(values.mesaj)) {
    message = translate('reset.done_with_backup');
    action = 'open_backups';
  } else if (key === 'notifications.message') {
    message = typeof values.mesaj === 'string' && values.mesaj ? values.mesaj : translate('notifications.record_unreadable');
  } else {
    if (key === 'job.archived') key = 'notifications.archived';
    if (row.anahtar === 'crash.previous' && typeof values.stageRaw === 'string') params.stage = crashStageText(values.stageRaw);
    if (/^notify\.camera_clock_/.test(row.anahtar) && typeof values.sani === 'number') params.duration = durationText(values.sani);
    if (/^notify\.trash_purged/.test(row.anahtar)) {
      if (typeof values.bytes === 'number') params.size = formatBytes(values.bytes);
      // recorded as `done`; the text takes it as the count that picks its form
      if (typeof values.done === 'number') params.count = values.done;
    }
    message = fillMessage(key, params);
    if (/^notifications\.import_/.test(row.anahtar) && values.previewMissing === 1)
      message += `\n${translate('notifications.preview_missing')}`;
  }
  const shortClips =
    typeof values.shortClips === 'number'
      ? values.shortClips
      : action === 'show_short_clips' && typeof values.count === 'number'
        ? values.count
        : 0;
  if (shortClips > 0) message += `\n${translate('notifications.short_clips', { count: shortClips })}`;

  const ayrinti =
    typeof values.ayrinti === 'string' && values.ayrinti
      ? values.ayrinti
      : row.anahtar === 'job.archived' && typeof values.name === 'string'
        ? values.name
        : undefined;
  const level = levelOf(row.seviye);
  return {
    id: String(row.id),
    anahtar: row.anahtar,
    mesaj: message,
    ayrinti,
    tekrar: row.tekrar,
    gecmis: true,
    ton: TONE[level],
    zaman: row.an * 1000,
    okunmadi: row.okundu === 0,
    etkin: false,
    tost: toastIds.has(row.id),
    eylem: action ? { id: action, etiket: actionLabel(action, params), veri: values } : null,
    veri: values,
    seviye: level,
  };
}

function sameValues(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function liveText(input: NoticeInput): string {
  if (input.anahtar === 'notifications.message') return input.mesaj ?? translate('notifications.record_unreadable');
  return fillMessage(input.anahtar, messageParams(input.veri ?? {}));
}

/** The standing notices of a half-done transfer; their values name the transfer by `jobId`. */
const TRANSFER_STANDING = new Set(['transfer.waiting', 'transfer.wrong_disk', 'transfer.resume_ask', 'transfer.resume_ask_paused']);

/**
 * A stored notice of a half-done transfer whose condition no longer holds:
 * the transfer ended (or now stands for something else), so "waiting for
 * the card" and its "Give up" would tell of a transfer that is not there.
 */
function transferConditionGone(row: NotificationRow, inputs: readonly NoticeInput[]): boolean {
  if (!TRANSFER_STANDING.has(row.anahtar)) return false;
  const job = parseValues(row.veri).jobId;
  return !inputs.some((i) => i.anahtar === row.anahtar && i.kaynak.startsWith('yarim-aktarim-') && i.veri?.jobId === job);
}

/**
 * The displayed list: standing conditions that match a stored row mark it
 * active, the others show as live entries first; then the stored rows,
 * without those of transfers whose condition has gone.
 */
export function buildDisplayed(
  allRows: readonly NotificationRow[],
  inputs: readonly NoticeInput[],
  toastIds: ReadonlySet<number>,
): DisplayedNotice[] {
  const rows = allRows.filter((row) => !transferConditionGone(row, inputs));
  const stored = rows.map((row) => rowToNotice(row, toastIds));
  const live: DisplayedNotice[] = [];
  for (const input of inputs) {
    if (input.seviye === 'bilgi' || input.onKaydedildi) continue;
    const values = input.veri ?? {};
    const match = rows.findIndex(
      (r) =>
        r.seviye === input.seviye &&
        r.anahtar === input.anahtar &&
        (r.eylem ?? null) === (input.eylem ?? null) &&
        sameValues(parseValues(r.veri), values),
    );
    if (match >= 0) {
      stored[match].etkin = true;
      continue;
    }
    live.push({
      id: `durum:${input.kaynak}`,
      anahtar: input.anahtar,
      mesaj: liveText(input),
      tekrar: 1,
      gecmis: false,
      ton: TONE[input.seviye],
      zaman: 0,
      okunmadi: false,
      etkin: true,
      tost: false,
      eylem: input.eylem ? { id: input.eylem, etiket: actionLabel(input.eylem, messageParams(values)), veri: values } : null,
      veri: values,
      seviye: input.seviye,
    });
  }
  return [...live, ...stored];
}

const TONE_ORDER = { dikkat: 0, eksik: 1, notr: 2 } as const;

/** The bell panel's two sections. */
export function panelSections(list: readonly DisplayedNotice[]): { attention: DisplayedNotice[]; recent: DisplayedNotice[] } {
  const attention = list
    .filter((n) => n.etkin && n.ton !== 'notr')
    .sort((a, b) => TONE_ORDER[a.ton] - TONE_ORDER[b.ton] || b.zaman - a.zaman);
  const recent = list.filter((n) => !attention.includes(n));
  return { attention, recent };
}

export type BellMark = 'none' | 'dot' | 'decision';

export function bellMark(list: readonly DisplayedNotice[], storageFailed: boolean): BellMark {
  if (list.some((n) => n.etkin && n.eylem && n.ton !== 'notr')) return 'decision';
  if (storageFailed || list.some((n) => n.gecmis && n.okunmadi && n.ton !== 'notr')) return 'dot';
  return 'none';
}

export interface ToastContent {
  baslik: string;
  govde: string;
  eylem: { id: string; etiket: string; veri: Record<string, unknown> } | null;
}

export function toastContent(notice: DisplayedNotice): ToastContent {
  const [first, ...rest] = notice.mesaj.split('\n');
  let baslik = first;
  let govde = rest.join('\n');
  const override = /^export\.stopped/.test(notice.anahtar)
    ? 'makine.olay_durdu'
    : notice.eylem?.id === 'show_export_report'
      ? 'makine.olay_bitti'
      : null;
  if (override) {
    govde = notice.mesaj;
    baslik = translate(override);
  }
  const path = notice.veri.path;
  const eylem =
    typeof path === 'string' && path ? { id: 'reveal', etiket: translate('notifications.action.reveal'), veri: notice.veri } : notice.eylem;
  return { baslik, govde, eylem };
}
