import { SPEECH_LANGUAGES } from './languages';

const nativeNames = new Map(SPEECH_LANGUAGES.map((l) => [l.kod, l.ad]));
const displayNames = new Map<string, Intl.DisplayNames | null>();

/** The language's name in the interface language, else its own name, else its code. */
export function languageName(code: string, locale: string): string {
  let names = displayNames.get(locale);
  if (names === undefined) {
    try {
      names = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' });
    } catch {
      names = null;
    }
    displayNames.set(locale, names);
  }
  let shown: string | undefined;
  try {
    shown = names?.of(code) ?? undefined;
  } catch {
    shown = undefined;
  }
  if (shown && shown !== code) return shown;
  return nativeNames.get(code) ?? code;
}

export interface LanguageRow {
  kod: string;
  ad: string;
  secili: boolean;
  ana: boolean;
}

/**
 * The chosen languages first, in their stored order, then every other known
 * language by its shown name; a query keeps the rows whose shown name, own
 * name or code holds it.
 */
export function languageRows(chosen: readonly string[], locale: string, query = ''): LanguageRow[] {
  const wanted = query.trim().toLocaleLowerCase(locale);
  const matches = (code: string, shown: string) =>
    !wanted ||
    shown.toLocaleLowerCase(locale).includes(wanted) ||
    (nativeNames.get(code) ?? '').toLocaleLowerCase(locale).includes(wanted) ||
    code === wanted;
  const collator = new Intl.Collator(locale);
  const first = chosen.map((kod, i) => ({ kod, ad: languageName(kod, locale), secili: true, ana: i === 0 && chosen.length > 1 }));
  const rest = SPEECH_LANGUAGES.filter((l) => !chosen.includes(l.kod))
    .map((l) => ({ kod: l.kod, ad: languageName(l.kod, locale), secili: false, ana: false }))
    .sort((a, b) => collator.compare(a.ad, b.ad));
  return [...first, ...rest].filter((row) => matches(row.kod, row.ad));
}

/** The list after ticking or unticking one language; the last one stays. */
export function toggledLanguages(chosen: readonly string[], code: string): string[] | 'son_dil' {
  if (!chosen.includes(code)) return [...chosen, code];
  if (chosen.length === 1) return 'son_dil';
  return chosen.filter((c) => c !== code);
}

/** Heard entries of languages that are not chosen, in the order they came. */
export function unlistedHeard(heard: readonly (readonly [string, number])[], chosen: readonly string[]): [string, number][] {
  return heard.filter(([code]) => !chosen.includes(code)).map(([code, count]) => [code, count]);
}
