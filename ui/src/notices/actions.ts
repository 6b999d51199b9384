import { normalizeError, type PageError } from '../bridge/errors';
import type { PageServices } from '../bridge/services';
import { parseDownloadId } from '../plugins/downloadId';

export interface ActionDeps {
  services: PageServices;
  /** Failures of an action go to the shell's error state. */
  fail(error: PageError): void;
  openSettings(): void;
  /** Re-reads the unfinished model downloads. */
  rereadDownloads?(): void;
  /** Sets the old-transcript count to 0 after the upgrade started. */
  transcriptsUpgraded?(): void;
}

/** Actions that belong to screens elsewhere in the page: they hear this event. */
export const SCREEN_ACTION_EVENT = 'corvak:bildirim-eylemi';

const SCREEN_ACTIONS = new Set([
  'relink',
  'repair_thumbnails',
  'refresh_volumes',
  'restore_backup',
  'create_backup',
  'open_backups',
  'show_short_clips',
  'camera_clock_fix',
  'show_broken',
  'show_remaining',
  'cleanup',
  'setup_open',
  'retry_model_setup',
]);

const INVALID: PageError = { key: 'notifications.action_invalid' };
/** Where the built-in analysis models are offered for download. */
export const MAKER_DOWNLOAD_PAGE = 'https://corvak.app/indir';
const SENSE_DOWNLOADS = /^(sense|speech|visual|e5)/;

function toScreens(action: string, detail: Record<string, unknown>) {
  window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: action, ...detail } }));
}

const idOf = (v: unknown) => (typeof v === 'number' && Number.isFinite(v)) || (typeof v === 'string' && v !== '');
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/**
 * Runs the action a notice offers. Resolves once the command (if any)
 * answered; an invalid value or a failed command reaches `fail`.
 */
export async function runAction(action: string, values: Record<string, unknown>, deps: ActionDeps): Promise<void> {
  const { services } = deps;
  const call = async (command: string, args?: object): Promise<boolean> => {
    try {
      await services.invoke(command, args);
      return true;
    } catch (error) {
      deps.fail(normalizeError(error, { operation: 'action' }));
      return false;
    }
  };
  if (SCREEN_ACTIONS.has(action)) {
    toScreens(action, {});
    return;
  }
  switch (action) {
    case 'settings_open':
      deps.openSettings();
      return;
    case 'resume_transfer':
    case 'forget_transfer':
      if (!idOf(values.jobId)) return deps.fail(INVALID);
      await call(action === 'resume_transfer' ? 'yarim_aktarim_surdur' : 'yarim_aktarim_unut', { id: values.jobId });
      return;
    case 'retry_unresolved':
      await call('cozulemeyenleri_yeniden_dene');
      return;
    case 'resume_download':
    case 'download_sense_part': {
      const id = values.downloadId;
      if (!nonEmpty(id)) return deps.fail(INVALID);
      const parts = parseDownloadId(id);
      if (parts) await call('plugin_download_model', { id: parts.plugin, model: parts.option });
      else if (SENSE_DOWNLOADS.test(id)) await call('open_url', { url: MAKER_DOWNLOAD_PAGE });
      else return deps.fail(INVALID);
      deps.rereadDownloads?.();
      return;
    }
    case 'reveal': {
      const path = nonEmpty(values.path) ? values.path : values.destination;
      if (!nonEmpty(path)) return deps.fail(INVALID);
      await call('reveal_in_folder', { path });
      return;
    }
    case 'undo_step': {
      const group = values.grup;
      if (typeof group !== 'number' || !Number.isInteger(group) || group <= 0) return deps.fail(INVALID);
      toScreens(action, { grup: group });
      return;
    }
    case 'eject':
      if (!nonEmpty(values.path)) return deps.fail(INVALID);
      toScreens(action, { path: values.path, name: values.name });
      return;
    case 'show_export_report':
      if (values.exportResult === undefined || values.exportResult === null) return deps.fail(INVALID);
      toScreens(action, { exportResult: values.exportResult, destination: values.destination, editorProject: values.editorProject });
      return;
    case 'speech_upgrade':
      if (await call('eski_transkriptleri_yenile')) deps.transcriptsUpgraded?.();
      return;
    default:
      deps.fail(INVALID);
  }
}
