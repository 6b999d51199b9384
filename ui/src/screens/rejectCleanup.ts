import { translate } from '../i18n/i18n';
import { formatBytes } from '../transfer/quickCopy';

/** What `cleanup_preview` answers about moving the rejected clips to the trash. */
export interface CleanupPreview {
  count: number;
  bytes: number;
  protected: number;
  never_exported: number;
  proxy_only: number;
  kartta: number;
  takili_degil: number;
  takili_olmayan_birimler: string[];
  bulutlar: string[];
}

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

export function normalizeCleanupPreview(v: unknown): CleanupPreview {
  const r = (v ?? {}) as Record<string, unknown>;
  return {
    count: n(r.count),
    bytes: n(r.bytes),
    protected: n(r.protected),
    never_exported: n(r.never_exported),
    proxy_only: n(r.proxy_only),
    kartta: n(r.kartta),
    takili_degil: n(r.takili_degil),
    takili_olmayan_birimler: texts(r.takili_olmayan_birimler),
    bulutlar: texts(r.bulutlar),
  };
}

/** The dialog's texts for one preview; `confirm` is null when there is nothing to move. */
export interface CleanupLayout {
  title: string;
  explanation: string | null;
  warnings: string[];
  blocked: string[];
  cancel: string;
  confirm: string | null;
}

const CLOUD_WARNINGS: Record<string, string> = { icloud: 'trash.cloud_icloud', diger: 'trash.cloud_other' };

export function cleanupLayout(p: CleanupPreview): CleanupLayout {
  const blockedCount = p.protected + p.kartta + p.takili_degil;
  const size = formatBytes(p.bytes);
  const some = p.count > 0;
  const warnings: string[] = [];
  if (some && p.never_exported > 0) warnings.push(translate('cleanup.never_exported', { count: p.never_exported }));
  if (some) for (const cloud of p.bulutlar) if (cloud in CLOUD_WARNINGS) warnings.push(translate(CLOUD_WARNINGS[cloud]));
  const blocked: string[] = [];
  if (blockedCount > 0) {
    if (p.kartta > 0) blocked.push(translate('closing.note.on_card', { count: p.kartta }));
    if (p.takili_degil > 0) blocked.push(translate('cleanup.offline_result', { count: p.takili_degil }));
    if (p.protected > 0) blocked.push(translate('cleanup.protected', { count: p.protected }));
  }
  return {
    title: translate(some ? 'cleanup.title' : 'cleanup.title_none'),
    explanation: !some
      ? null
      : blockedCount > 0
        ? translate('cleanup.explanation_partial', { count: p.count, total: p.count + blockedCount, size })
        : translate('cleanup.explanation', { count: p.count, size }),
    warnings,
    blocked,
    cancel: translate(some ? 'common.cancel' : 'common.close'),
    confirm: !some ? null : blockedCount > 0 ? translate('cleanup.move_count', { count: p.count }) : translate('cleanup.move_to_trash'),
  };
}

/** What the move to the trash did, as the user is told: all moved, or how many were left. */
export function movedMessage(summary: unknown): { key: string; values: Record<string, string | number> } {
  const r = (summary ?? {}) as Record<string, unknown>;
  const left = n(r.failed) + n(r.changed) + n(r.paylasilan) + n(r.takili_degil) + n(r.kartta) + n(r.korunan);
  return left === 0
    ? { key: 'cleanup.moved', values: { count: n(r.done), size: formatBytes(n(r.bytes)) } }
    : { key: 'cleanup.moved_partial', values: { count: n(r.done), left } };
}
