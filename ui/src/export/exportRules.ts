import { translate } from '../i18n/i18n';

export type Mode = 'copy' | 'move' | 'link';
export const MODES: Mode[] = ['copy', 'move', 'link'];

/** The export settings as the layer edits them; `kova_adlari` is added when they are sent. */
export interface Rules {
  folder_tokens: string[];
  name_template: string;
  prefix: string;
  mode: Mode;
  kamera_onizlemeleri: boolean;
  yan_dosyalari_getir: boolean;
}

export const SCOPES = ['folders', 'reviewed', 'maybe', 'reject', 'teslim', 'all'] as const;
export type Scope = (typeof SCOPES)[number];

export const FOLDER_TOKENS = ['{collection}', '{tag}', '{camera}', '{date}', '{orientation}', '{decision}'];
export const NAME_TOKENS = [
  '{prefix}',
  '{collection}',
  '{tag}',
  '{camera}',
  '{date}',
  '{time}',
  '{title}',
  '{original_name}',
  '{sequence}',
];

const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH.MM" in local time: the delivery's default name. */
export function defaultPrefix(now: Date = new Date()): string {
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ${two(now.getHours())}.${two(now.getMinutes())}`;
}

export const DEFAULT_FOLDER_TOKENS = ['{collection}'];
export const DEFAULT_TEMPLATE = '{collection}_{date}_{sequence}';

export function defaultRules(now?: Date): Rules {
  return {
    folder_tokens: [...DEFAULT_FOLDER_TOKENS],
    name_template: DEFAULT_TEMPLATE,
    prefix: defaultPrefix(now),
    mode: 'copy',
    kamera_onizlemeleri: false,
    yan_dosyalari_getir: true,
  };
}

/** The camera's own previews only travel beside their clip, and a move never takes them. */
export function cameraPreviewsDisabled(rules: Rules): boolean {
  return rules.mode === 'move' || rules.yan_dosyalari_getir;
}

/** The rules as the commands read them: bucket names in the user's language, the buckets the scopes hold. */
export function rulesToSend(rules: Rules, scopes: readonly Scope[]) {
  const all = scopes.includes('all');
  const kova: Record<string, string> = {
    folders: translate('export.bucket.folders'),
    sirada: translate('export.bucket.sirada'),
  };
  if (all || scopes.includes('maybe')) kova.maybe = translate('export.bucket.maybe');
  if (all || scopes.includes('reject')) kova.reject = translate('export.bucket.reject');
  // queued clips are in the review queue: the scopes that reach past the decided ones hold them
  if (all) kova.queued = translate('export.bucket.queued');
  kova.vertical = translate('export.bucket.vertical');
  kova.horizontal = translate('export.bucket.horizontal');
  kova.proxy = translate('export.bucket.proxy');
  kova.yan_dosyalar = translate('export.bucket.yan_dosyalar');
  kova.fotograflar = translate('export.bucket.fotograflar');
  return {
    folder_tokens: rules.folder_tokens.filter((t) => t !== '{prefix}'),
    name_template: rules.name_template,
    prefix: rules.prefix,
    mode: rules.mode,
    kova_adlari: kova,
    kamera_onizlemeleri: cameraPreviewsDisabled(rules) ? false : rules.kamera_onizlemeleri,
    yan_dosyalari_getir: rules.yan_dosyalari_getir,
  };
}

/** The export's label: its name, or the word for an unnamed one. */
export function profileLabel(rules: Rules): string {
  return rules.prefix.trim() === '' ? translate('export.unnamed') : rules.prefix;
}

// ---- token chips

export function toggleFolderToken(tokens: readonly string[], token: string): string[] {
  return tokens.includes(token) ? tokens.filter((t) => t !== token) : [...tokens, token];
}

export function moveFolderToken(tokens: readonly string[], index: number, by: -1 | 1): string[] {
  const to = index + by;
  if (index < 0 || index >= tokens.length || to < 0 || to >= tokens.length) return [...tokens];
  const next = [...tokens];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}

export function toggleNameToken(template: string, token: string): string {
  if (!template.includes(token)) return template === '' ? token : `${template}_${token}`;
  return template.split(token).join('').replace(/_{2,}/g, '_').replace(/^_/, '').replace(/_$/, '');
}

// ---- profiles

export interface Profile {
  id: number;
  name: string;
  folder_tokens: string;
  name_template: string;
  prefix: string;
  mode: string;
}

export function readProfiles(raw: unknown): Profile[] {
  if (!Array.isArray(raw)) return [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return raw
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({
      id: typeof p.id === 'number' ? p.id : 0,
      name: text(p.name),
      folder_tokens: text(p.folder_tokens),
      name_template: text(p.name_template),
      prefix: text(p.prefix),
      mode: text(p.mode),
    }));
}

const readMode = (m: string): Mode | null => (MODES.includes(m as Mode) ? (m as Mode) : null);

/** A stored profile over the current rules: its layout, template and mode; the delivery keeps its own name. */
export function applyProfile(rules: Rules, profile: Profile): Rules {
  return {
    ...rules,
    folder_tokens: profile.folder_tokens.split(',').filter((t) => t !== '' && t !== '{prefix}'),
    name_template: profile.name_template,
    mode: readMode(profile.mode) ?? rules.mode,
  };
}

export function saveProfileArgs(name: string, rules: Rules) {
  return {
    name: name.trim(),
    rules: {
      folder_tokens: rules.folder_tokens.filter((t) => t !== '{prefix}'),
      name_template: rules.name_template,
      prefix: rules.prefix,
      mode: rules.mode,
      kamera_onizlemeleri: rules.kamera_onizlemeleri,
      yan_dosyalari_getir: rules.yan_dosyalari_getir,
    },
  };
}

/** The profile menu button's text. */
export function profileButtonText(profiles: readonly Profile[], presetName: string | null, rules: Rules): string {
  if (profiles.length === 0) return translate('export.preset.none');
  const active = profiles.find(
    (p) =>
      p.name === presetName &&
      p.mode === rules.mode &&
      p.name_template === rules.name_template &&
      p.folder_tokens === rules.folder_tokens.join(','),
  );
  if (active) return active.name;
  const defaults = defaultRules();
  const isDefault =
    rules.mode === defaults.mode &&
    rules.name_template === defaults.name_template &&
    rules.folder_tokens.join(',') === defaults.folder_tokens.join(',') &&
    rules.kamera_onizlemeleri === defaults.kamera_onizlemeleri &&
    rules.yan_dosyalari_getir === defaults.yan_dosyalari_getir;
  return translate(isDefault ? 'export.preset.default' : 'export.custom');
}

// ---- scopes

/** [[name, count], …] as an object keyed by scope. */
export function readScopeCounts(raw: unknown): Partial<Record<Scope, number>> {
  const out: Partial<Record<Scope, number>> = {};
  if (!Array.isArray(raw)) return out;
  for (const pair of raw) {
    if (Array.isArray(pair) && SCOPES.includes(pair[0]) && typeof pair[1] === 'number') out[pair[0] as Scope] = pair[1];
  }
  return out;
}

// ---- preflight

export interface Preflight {
  gerekli: number;
  bos: number | null;
  engeller: string[];
  tam_indirme: boolean;
  paylasimli: boolean;
}

export function readPreflight(raw: unknown): Preflight {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const k = (r.kalicilik && typeof r.kalicilik === 'object' ? r.kalicilik : {}) as Record<string, unknown>;
  return {
    gerekli: typeof r.gerekli === 'number' ? r.gerekli : 0,
    bos: typeof r.bos === 'number' ? r.bos : null,
    engeller: Array.isArray(r.engeller) ? r.engeller.filter((e): e is string => typeof e === 'string') : [],
    tam_indirme: k.tam_indirme !== false,
    paylasimli: r.paylasimli === true,
  };
}
