import type { PageError } from '../bridge/errors';
import { crashStageText, translate } from '../i18n/i18n';
import type { HalfDoneTransfer } from '../machine/rows';
import { lastPathPart } from '../machine/rows';
import type { Level, NoticeInput } from './types';
import type { UnfinishedDownload } from './downloads';

/** A finished operation's report, as the screens that ran it hand it over. */
export interface OperationReport {
  eventId: string;
  anahtar?: string;
  veri?: Record<string, unknown>;
  exportFailed?: boolean;
  ejectFailed?: boolean;
  incomplete?: boolean;
  exportSkipped?: number;
  exportProblems?: number;
  toast?: boolean;
  undoGroup?: number;
  shortClips?: number;
  exportResult?: unknown;
  editorProject?: unknown;
  path?: string;
  destination?: string;
  cleanupCount?: number;
  ejectPath?: string;
}

/** Everything the derived notices are made from; absent facts derive nothing. */
export interface NoticeFacts {
  error?: { failure: PageError; mesaj?: string } | null;
  analysisError?: { failure: PageError; mesaj?: string } | null;
  warning?: string | null;
  proxyOverBudget?: { size: string } | null;
  capabilityFailures?: { reason: string; count: number; examples: string[] }[];
  lastCrashStage?: string | null;
  corruptPath?: string | null;
  archivedJob?: string | null;
  requiredPlugin?: string | null;
  volumesKnown?: boolean;
  missingCount?: number;
  backgroundTransfer?: boolean;
  clipCount?: number;
  coverCount?: number;
  unreadableCount?: number;
  report?: OperationReport | null;
  catalogNotice?: { key: string; params?: Record<string, unknown>; path?: string } | null;
  unfinishedDownloads?: UnfinishedDownload[];
  oldTranscripts?: number;
  halfDone?: HalfDoneTransfer[];
  transferResumed?: {
    key: 'transfer.resuming' | 'transfer.resumed';
    veri?: Record<string, unknown>;
    volumeBack: boolean;
    imza: string;
  } | null;
  volumeBack?: { volume: string; count: number; imza: string } | null;
  lastBackupAgeSeconds?: number | null;
  backupReminderDismissed?: boolean;
  ffmpegMissing?: boolean;
  searchReadyAt?: number | null;
  stuckChannels?: string[];
  /** A one-off notice of the player (a saved frame, a LUT that could not be used). */
  playerNotice?: NoticeInput | null;
  /** Called once a one-off notice is stored, to clear the state it came from. */
  clear?: (
    what:
      | 'error'
      | 'analysisError'
      | 'warning'
      | 'report'
      | 'catalogNotice'
      | 'requiredPlugin'
      | 'volumeBack'
      | 'searchReady'
      | 'backupReminder'
      | 'playerNotice',
  ) => void;
}

const CAPABILITY_KEYS: Record<string, string> = {
  arac_yok: 'dusen.tool_missing',
  kodek_desteklenmiyor: 'dusen.codec_unsupported',
  dosya_bozuk: 'dusen.file_corrupt',
  bos_dosya: 'dusen.empty_file',
};

function failureInput(kaynak: string, held: { failure: PageError; mesaj?: string }, clear: () => void): NoticeInput {
  const { failure, mesaj } = held;
  const plain = mesaj !== undefined;
  return {
    kaynak,
    seviye: 'kritik',
    anahtar: plain ? 'notifications.message' : failure.key,
    veri: plain ? { mesaj } : failure.params ? { ...failure.params } : undefined,
    mesaj,
    imza: failure.eventId,
    tekrarSay: failure.eventId !== undefined,
    onKaydedildi: clear,
  };
}

function reportLevel(r: OperationReport): Level {
  if (r.exportFailed || r.ejectFailed) return 'kritik';
  if (r.incomplete || (r.exportSkipped ?? 0) > 0 || (r.exportProblems ?? 0) > 0) return 'eksik';
  return 'bilgi';
}

function reportAction(r: OperationReport, key: string): { eylem?: string; veri: Record<string, unknown> } {
  const veri: Record<string, unknown> = { ...r.veri };
  if (key === 'reset.done_with_backup' || key === 'backup.created') return { eylem: 'open_backups', veri };
  if (typeof r.undoGroup === 'number') return { eylem: 'undo_step', veri: { ...veri, grup: r.undoGroup } };
  if ((r.shortClips ?? 0) > 0) return { eylem: 'show_short_clips', veri: { ...veri, shortClips: r.shortClips } };
  if (r.exportResult !== undefined) {
    const withProject = r.editorProject !== undefined ? { editorProject: r.editorProject } : {};
    return { eylem: 'show_export_report', veri: { ...veri, exportResult: r.exportResult, ...withProject } };
  }
  if (r.path) return { eylem: 'reveal', veri: { ...veri, path: r.path, destination: r.destination } };
  if ((r.cleanupCount ?? 0) > 0) return { eylem: 'cleanup', veri: { ...veri, count: r.cleanupCount } };
  if (r.ejectPath)
    return { eylem: 'eject', veri: { ...veri, path: r.ejectPath, name: lastPathPart(r.ejectPath) || translate('disk.name') } };
  return { veri };
}

function halfDoneInputs(transfers: readonly HalfDoneTransfer[]): NoticeInput[] {
  const inputs: NoticeInput[] = [];
  for (const t of transfers) {
    if (t.sirada) continue;
    const missing = (t.eksik ?? []).map(String);
    const different = (t.farkli ?? []).map((v) => (typeof v === 'string' ? v : String((v as { ad?: unknown })?.ad ?? '')));
    const kaynak = `yarim-aktarim-${t.id}`;
    if (t.onay_bekliyor && missing.length === 0) {
      const total = t.toplam ?? 0;
      inputs.push({
        kaynak,
        seviye: 'eksik',
        anahtar: t.duraklatilmisti ? 'transfer.resume_ask_paused' : 'transfer.resume_ask',
        eylem: 'resume_transfer',
        durum: true,
        veri: {
          kind: translate(`transfer.kind.${t.komut ?? 'offload'}`),
          folder: lastPathPart(t.hedef ?? ''),
          progress: total > 0 ? `${Math.floor(((t.biten ?? 0) / total) * 100)}%` : '0%',
          jobId: t.id,
        },
      });
    } else if (different.length > 0) {
      inputs.push({
        kaynak,
        seviye: 'eksik',
        anahtar: 'transfer.wrong_disk',
        eylem: 'forget_transfer',
        durum: true,
        veri: { name: different[0], jobId: t.id },
      });
    } else if (missing.length > 0) {
      inputs.push({
        kaynak,
        seviye: 'eksik',
        anahtar: 'transfer.waiting',
        eylem: 'forget_transfer',
        durum: true,
        tost: true,
        veri: { name: t.kopan || missing[0], jobId: t.id },
      });
    }
  }
  return inputs;
}

/** The notice sources of the application's state, in their fixed order. */
export function deriveInputs(f: NoticeFacts): NoticeInput[] {
  const clear = (what: Parameters<NonNullable<NoticeFacts['clear']>>[0]) => () => f.clear?.(what);
  const out: NoticeInput[] = [];
  if (f.error) out.push(failureInput('error', f.error, clear('error')));
  if (f.playerNotice) out.push({ ...f.playerNotice, onKaydedildi: clear('playerNotice') });
  if (f.analysisError) out.push(failureInput('analysis-error', f.analysisError, clear('analysisError')));
  if (f.warning)
    out.push({
      kaynak: 'warning',
      seviye: 'eksik',
      anahtar: 'notifications.message',
      veri: { mesaj: f.warning },
      mesaj: f.warning,
      onKaydedildi: clear('warning'),
    });
  if (f.proxyOverBudget)
    out.push({
      kaynak: 'kopya-yigini',
      seviye: 'bilgi',
      anahtar: 'cache.proxy_over_budget',
      veri: { size: f.proxyOverBudget.size },
      eylem: 'cleanup',
      durum: true,
      imza: 'proxies',
    });
  for (const c of f.capabilityFailures ?? []) {
    if (c.reason === 'atlas_dusdu' || c.count <= 0) continue;
    const tool = c.reason === 'arac_yok';
    out.push({
      kaynak: `yetenek-${c.reason}`,
      seviye: tool ? 'eksik' : 'bilgi',
      anahtar: CAPABILITY_KEYS[c.reason] ?? 'dusen.unknown',
      eylem: tool ? 'setup_open' : undefined,
      durum: true,
      imza: `${c.reason}:${c.count}`,
      veri: { count: c.count, ayrinti: c.examples.join(' ') },
    });
  }
  if (f.lastCrashStage)
    out.push({
      kaynak: 'last-crash',
      seviye: 'bilgi',
      anahtar: 'crash.previous',
      imza: f.lastCrashStage,
      veri: { stage: crashStageText(f.lastCrashStage), stageRaw: f.lastCrashStage },
    });
  if (f.corruptPath)
    out.push({
      kaynak: 'corrupt',
      seviye: 'kritik',
      anahtar: 'catalog.corrupt_message',
      veri: { path: f.corruptPath },
      eylem: 'restore_backup',
      imza: f.corruptPath,
    });
  if (f.archivedJob)
    out.push({
      kaynak: 'arsivlenen-is',
      seviye: 'bilgi',
      anahtar: 'job.archived',
      veri: { name: f.archivedJob },
      eylem: 'open_backups',
      imza: f.archivedJob,
    });
  if (f.requiredPlugin) {
    out.push({
      kaynak: 'required-plugin',
      seviye: 'kritik',
      anahtar: 'feature.requires_plugin',
      veri: { plugin: translate(`plugin.${f.requiredPlugin}.name`) },
      eylem: 'setup_open',
      onKaydedildi: clear('requiredPlugin'),
    });
  }
  if (f.volumesKnown && (f.missingCount ?? 0) > 0) {
    out.push({
      kaynak: 'missing',
      seviye: 'kritik',
      anahtar: 'notifications.missing_files',
      veri: { count: f.missingCount },
      eylem: 'relink',
      durum: true,
      imza: String(f.missingCount),
    });
  }
  const lacking = (f.clipCount ?? 0) - (f.coverCount ?? 0) - (f.unreadableCount ?? 0);
  if (!f.backgroundTransfer && f.clipCount !== undefined && f.coverCount !== undefined && lacking > 0) {
    out.push({
      kaynak: 'eksik-onizleme',
      seviye: 'eksik',
      anahtar: 'search.missing_thumbnails',
      veri: { count: lacking },
      eylem: 'repair_thumbnails',
      durum: true,
      tost: false,
    });
  }
  if ((f.unreadableCount ?? 0) > 0)
    out.push({
      kaynak: 'acilamayan',
      seviye: 'bilgi',
      anahtar: 'search.unreadable_clips',
      veri: { count: f.unreadableCount },
      eylem: 'show_broken',
      durum: true,
      tost: false,
    });
  if (f.report) {
    const r = f.report;
    const key = r.anahtar ?? 'notifications.message';
    const level = reportLevel(r);
    const { eylem, veri } = reportAction(r, key);
    out.push({
      kaynak: 'report',
      seviye: level,
      anahtar: key,
      veri,
      eylem,
      imza: r.eventId,
      tost: level !== 'bilgi' || r.toast === true,
      onKaydedildi: clear('report'),
    });
  }
  if (f.catalogNotice) {
    const n = f.catalogNotice;
    out.push({
      kaynak: 'catalog-notice',
      seviye: 'bilgi',
      anahtar: n.key,
      veri: { ...n.params, ...(n.path ? { path: n.path } : {}) },
      eylem: 'open_backups',
      imza: JSON.stringify([n.key, n.params ?? {}, n.path ?? null]),
      onKaydedildi: clear('catalogNotice'),
    });
  }
  for (const d of f.unfinishedDownloads ?? []) {
    out.push({
      kaynak: `yarim-indirme-${d.id}`,
      seviye: 'eksik',
      anahtar: 'download.unfinished',
      veri: { name: d.name, done: d.doneText, total: d.totalText, downloadId: d.id },
      eylem: 'resume_download',
      durum: true,
      imza: `${d.id}:${d.done}`,
    });
  }
  if ((f.oldTranscripts ?? 0) > 0)
    out.push({
      kaynak: 'eski-transkript',
      seviye: 'bilgi',
      anahtar: 'speech.upgrade_offer',
      veri: { count: f.oldTranscripts },
      eylem: 'speech_upgrade',
      durum: true,
    });
  out.push(...halfDoneInputs(f.halfDone ?? []));
  if (f.transferResumed) {
    const t = f.transferResumed;
    out.push({ kaynak: 'aktarim-devam', seviye: 'bilgi', anahtar: t.key, veri: t.veri, imza: t.imza, tost: t.volumeBack });
  }
  if (f.volumeBack)
    out.push({
      kaynak: 'volume-back',
      seviye: 'bilgi',
      anahtar: 'volume.back_online',
      veri: { volume: f.volumeBack.volume, count: f.volumeBack.count },
      imza: f.volumeBack.imza,
      onKaydedildi: clear('volumeBack'),
    });
  const backupOld = f.lastBackupAgeSeconds === null || (f.lastBackupAgeSeconds ?? 0) > 604800;
  if (
    f.lastBackupAgeSeconds !== undefined &&
    backupOld &&
    !f.backgroundTransfer &&
    (f.clipCount ?? 0) > 500 &&
    !f.backupReminderDismissed
  ) {
    out.push({
      kaynak: 'backup-reminder',
      seviye: 'bilgi',
      anahtar: 'backup.reminder',
      eylem: 'create_backup',
      tost: false,
      onKaydedildi: clear('backupReminder'),
    });
  }
  if (f.ffmpegMissing) out.push({ kaynak: 'ffmpeg', seviye: 'kritik', anahtar: 'ffmpeg.missing', eylem: 'settings_open', imza: 'missing' });
  if (f.searchReadyAt)
    out.push({
      kaynak: 'arama-hazir',
      seviye: 'bilgi',
      anahtar: 'notifications.search_ready',
      imza: String(f.searchReadyAt),
      onKaydedildi: clear('searchReady'),
    });
  if (f.stuckChannels && f.stuckChannels.length > 0) {
    out.push({
      kaynak: 'sense-ariza',
      seviye: 'kritik',
      anahtar: 'notifications.sense_stuck',
      eylem: 'retry_unresolved',
      durum: true,
      imza: f.stuckChannels.join(','),
    });
  }
  return out;
}

/** The analysis channels waiting because of a fault, from the machine snapshot. */
export function stuckChannels(snapshot: { arka_plan?: unknown }): string[] {
  const background = (snapshot.arka_plan ?? {}) as { haller?: unknown };
  const states = Array.isArray(background.haller) ? (background.haller as { kanal?: unknown; hal?: unknown; neden?: unknown }[]) : [];
  return ['gorsel', 'konusma', 'ocr'].filter((k) => states.some((s) => s.kanal === k && s.hal === 'bekliyor' && s.neden === 'ariza'));
}
