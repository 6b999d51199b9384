import { translate } from '../i18n/i18n';
import { parseDownloadId } from './downloadId';

export type ModelStatus = 'none' | 'missing' | 'downloading' | 'ready' | 'invalid';

/** One row of `plugin_catalog`, with the members the panel draws. */
export interface CatalogEntry {
  id: string;
  name: string;
  version?: string;
  kind: 'builtin' | 'external';
  enables: string[];
  scopes: string[];
  enabled: boolean;
  author?: string;
  description?: string;
  runnable: boolean;
  hasModels: boolean;
  hasModelChoice: boolean;
  modelStatus: ModelStatus;
  reason?: string;
  downloadMb?: number;
}

/** One row of `plugins_status`. */
export interface EngineStatus {
  id: string;
  hint: string | null;
  produced: number;
  /** Whether its helper program and its model are installed; unknown when the answer does not say. */
  engine?: boolean;
  model?: boolean;
}

/** One row of `plugin_models`. */
export interface ModelOption {
  id: string;
  label: string;
  sizeMb: number;
  ramGb: number;
  does: string[];
  installed: boolean;
  selected: boolean;
  downloadable: boolean;
}

/** The built-ins switched together by one common switch. */
export const SENSE_PLUGINS: readonly string[] = ['speech', 'visual', 'text'];
/** Listed as coming soon: its switch cannot be turned on in this version. */
export const COMING_SOON: readonly string[] = ['go'];
const STATUSES: readonly ModelStatus[] = ['none', 'missing', 'downloading', 'ready', 'invalid'];

/** A JSON object's members, or none when the value is not an object. */
export const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const str = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const whole = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

export function readCatalog(answer: unknown): CatalogEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((raw) => {
    const e = obj(raw);
    const id = str(e.id);
    if (!id) return [];
    const status = STATUSES.includes(e.model_status as ModelStatus) ? (e.model_status as ModelStatus) : 'none';
    const entry: CatalogEntry = {
      id,
      name: str(e.name) ?? id,
      version: str(e.version),
      kind: e.kind === 'builtin' ? 'builtin' : 'external',
      enables: strings(e.enables),
      scopes: strings(e.scopes),
      enabled: e.enabled === true,
      author: str(e.author),
      description: str(e.description),
      runnable: e.runnable === true,
      hasModels: e.has_models === true,
      hasModelChoice: e.has_model_choice === true,
      modelStatus: status,
      reason: str(e.reason),
      downloadMb: typeof e.download_mb === 'number' ? whole(e.download_mb) : undefined,
    };
    return [entry];
  });
}

export function readEngines(answer: unknown): EngineStatus[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((raw) => {
    const e = obj(raw);
    const id = str(e.id);
    return id
      ? [
          {
            id,
            hint: str(e.hint) ?? null,
            produced: whole(e.produced),
            ...(typeof e.engine === 'boolean' ? { engine: e.engine } : {}),
            ...(typeof e.model === 'boolean' ? { model: e.model } : {}),
          },
        ]
      : [];
  });
}

export function readModels(answer: unknown): ModelOption[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((raw) => {
    const m = obj(raw);
    const id = str(m.id);
    if (!id) return [];
    return [
      {
        id,
        label: str(m.label) ?? id,
        sizeMb: whole(m.size_mb),
        ramGb: whole(m.ram_gb),
        does: strings(m.does),
        installed: m.installed === true,
        selected: m.selected === true,
        downloadable: m.downloadable === true,
      },
    ];
  });
}

/** A built-in is named by its message key; an installed plugin by its manifest name, shown as it stands. */
export function entryName(entry: CatalogEntry): string {
  return entry.kind === 'builtin' ? translate(entry.name) : entry.name;
}

/** Which command a row's switch calls, or null when it cannot be switched. */
export function switchCall(entry: CatalogEntry, on: boolean): { command: string; args: Record<string, unknown> } | null {
  if (entry.kind !== 'builtin' || COMING_SOON.includes(entry.id)) return null;
  if (SENSE_PLUGINS.includes(entry.id)) return { command: 'set_sense_enabled', args: { on } };
  return { command: 'set_plugin_enabled', args: { id: entry.id, on } };
}

export interface DownloadProgress {
  option: string;
  done: number;
  total: number;
}

/** A `progress` event of a model download of this plugin, or null. */
export function downloadProgress(payload: unknown, plugin: string): DownloadProgress | null {
  const p = obj(payload);
  if (typeof p.phase !== 'string' || !p.phase.startsWith('model_download') || typeof p.current !== 'string') return null;
  const parts = parseDownloadId(p.current);
  if (!parts || parts.plugin !== plugin) return null;
  const done = typeof p.done === 'number' && p.done > 0 ? p.done : 0;
  const total = typeof p.total === 'number' && p.total > 0 ? p.total : 0;
  return { option: parts.option, done, total };
}

/** Whole per cent of a download, 0 while its size is unknown. */
export function percent(progress: DownloadProgress): number {
  if (progress.total <= 0) return 0;
  return Math.min(100, Math.floor((progress.done * 100) / progress.total));
}
