import { dictionary, type Dictionary } from './dictionaries';
import { LANGUAGES, chooseLanguage, localeOf, type LanguageId } from './registry';

export type Params = Record<string, unknown>;

const STORAGE_KEY = 'corvak.language';

let current: LanguageId = 'en';
let locale = 'en-GB';
const listeners = new Set<(id: LanguageId) => void>();
const reportedMissing = new Set<string>();

// Intl objects are costly to build: one per locale (and option set) for the page's life.
const cache = new Map<string, unknown>();
function cached<T>(key: string, make: () => T): T {
  if (!cache.has(key)) cache.set(key, make());
  return cache.get(key) as T;
}

function dict(id: LanguageId = current): Dictionary {
  return dictionary(id);
}

function apply(id: LanguageId) {
  current = id;
  locale = localeOf(id);
  if (typeof document !== 'undefined') document.documentElement.lang = id;
}

/** Chooses the language at start, before anything is drawn. */
export function initLanguage(
  storage: Pick<Storage, 'getItem'> | null = safeStorage(),
  tag: string | undefined = typeof navigator !== 'undefined' ? navigator.language : undefined,
): LanguageId {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    // unreadable storage: the web view's language decides
  }
  apply(chooseLanguage(stored, tag));
  return current;
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function currentLanguage(): LanguageId {
  return current;
}

export function currentLocale(): string {
  return locale;
}

export function setLanguage(id: LanguageId) {
  if (id === current) return;
  apply(id);
  try {
    safeStorage()?.setItem(STORAGE_KEY, id);
  } catch {
    // the switch still holds until the page reloads
  }
  for (const listener of [...listeners]) listener(id);
}

export function onLanguageChange(listener: (id: LanguageId) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function hasKey(key: string): boolean {
  return key in dict() || key in dict('en');
}

// Digits, optionally grouped in threes by one of the separators people type.
const GROUPED_DIGITS = /^\d{1,3}(?:([.,' \u00a0\u202f])\d{3}(?:\1\d{3})*)?$|^\d+$/;

function countAsNumber(count: unknown): number | null {
  if (typeof count === 'number') return Number.isFinite(count) ? count : null;
  if (typeof count === 'string' && GROUPED_DIGITS.test(count)) return Number(count.replace(/\D/g, ''));
  return null;
}

function pluralKey(key: string, count: unknown): string {
  const n = countAsNumber(count);
  if (n === null) return key;
  const rules = cached(`plural:${locale}`, () => new Intl.PluralRules(locale));
  const own = dict();
  const category = `${key}.${rules.select(n)}`;
  if (category in own) return category;
  if (`${key}.other` in own) return `${key}.other`;
  return key;
}

export function translate(key: string, params?: Params): string {
  let chosen = key;
  let values = params;
  if (params && 'count' in params) {
    chosen = pluralKey(key, params.count);
    if (typeof params.count === 'number') values = { ...params, count: formatNumber(params.count) };
  }
  const text = dict()[chosen] ?? dict('en')[chosen];
  if (text === undefined) {
    const tag = `${current}:${chosen}`;
    if (!reportedMissing.has(tag)) {
      reportedMissing.add(tag);
      console.warn(`[i18n] Missing ${current} translation: ${chosen}`);
    }
    return chosen;
  }
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const value = values?.[name];
    return value === undefined || value === null ? whole : String(value);
  });
}

export function translateCount(key: string, count: number | string, params?: Params): string {
  return translate(key, { ...params, count });
}

/** Every distinct text of a key, current language first: lets typed filter names match in any language. */
export function allTranslations(key: string): string[] {
  const order = [current, ...LANGUAGES.map((l) => l.id).filter((id) => id !== current)];
  const seen: string[] = [];
  for (const id of order) {
    const text = dictionary(id)[key];
    if (text && !seen.includes(text)) seen.push(text);
  }
  return seen;
}

export function formatNumber(n: number): string {
  return cached(`number:${locale}`, () => new Intl.NumberFormat(locale)).format(n);
}

export function phaseText(phase: string): string {
  const colon = phase.indexOf(':');
  const name = colon < 0 ? phase : phase.slice(0, colon);
  const detail = colon < 0 ? '' : phase.slice(colon + 1);
  if (`phase.${name}` in dict()) return translate(`phase.${name}`, { n: detail.split('/')[0] });
  return translate('phase.unknown');
}

export function crashStageText(stage: string): string {
  return `crash.stage.${stage}` in dict() ? translate(`crash.stage.${stage}`) : translate('crash.stage.unknown');
}

function dateFormat(name: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return cached(`date:${locale}:${name}`, () => new Intl.DateTimeFormat(locale, options));
}

/** "2024-05-03" as day and long month; read at noon so no time zone moves it a day. */
export function formatDay(ymd: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(ymd);
  if (!m) return ymd;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  if (Number.isNaN(date.getTime())) return ymd;
  return dateFormat('day', { day: 'numeric', month: 'long' }).format(date);
}

/** Two Unix times as "3 May · 10:00–11:30". */
export function formatSpan(start: number, end: number): string {
  const day = dateFormat('dayShort', { day: 'numeric', month: 'short' }).format(start * 1000);
  const time = dateFormat('time', { hour: '2-digit', minute: '2-digit' });
  return `${day} · ${time.format(start * 1000)}–${time.format(end * 1000)}`;
}

/**
 * A Unix time as "3 May · 10:00". With a UTC offset the camera's own clock is
 * shown as recorded; without one, the machine's time zone.
 */
export function formatMoment(unix: number, offsetSeconds?: number | null): string {
  if (offsetSeconds === undefined || offsetSeconds === null) {
    const day = dateFormat('dayShort', { day: 'numeric', month: 'short' }).format(unix * 1000);
    return `${day} · ${dateFormat('time', { hour: '2-digit', minute: '2-digit' }).format(unix * 1000)}`;
  }
  const shifted = (unix + offsetSeconds) * 1000;
  const day = dateFormat('dayShortUtc', { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(shifted);
  const time = dateFormat('timeUtc', { hour: '2-digit', minute: '2-digit', timeZone: 'UTC' }).format(shifted);
  return `${day} · ${time}`;
}

/** Days from today (0 today, -1 yesterday) in the locale's words. */
export function formatRelativeDay(daysFromToday: number): string {
  return cached(`relative:${locale}`, () => new Intl.RelativeTimeFormat(locale, { numeric: 'auto' })).format(daysFromToday, 'day');
}

/** Only the parts of a date that are known. */
export function formatPartialDate(parts: { year?: number; month?: number; day?: number }): string {
  const options: Intl.DateTimeFormatOptions = { timeZone: 'UTC' };
  if (parts.day !== undefined) options.day = 'numeric';
  if (parts.month !== undefined) options.month = 'long';
  if (parts.year !== undefined) options.year = 'numeric';
  const date = new Date(Date.UTC(parts.year ?? 2000, (parts.month ?? 1) - 1, parts.day ?? 1, 12));
  const key = `partial:${options.day ?? ''}${options.month ?? ''}${options.year ?? ''}`;
  return dateFormat(key, options).format(date);
}

export function formatFullDate(unix: number): string {
  return dateFormat('full', { day: 'numeric', month: 'long', year: 'numeric' }).format(unix * 1000);
}

/**
 * Sends the interface language to the logic now and after every switch, one
 * call at a time so the logic hears the languages in the order chosen.
 */
export function startNativeLanguageSync(invoke: (cmd: string, args: object) => Promise<unknown>): () => void {
  let chain: Promise<unknown> = Promise.resolve();
  const send = (language: LanguageId) => {
    chain = chain
      .then(() => invoke('set_native_language', { language }))
      .catch((error) => console.warn('[i18n] Native language could not be updated', error));
  };
  send(current);
  return onLanguageChange(send);
}
