// The interface languages, in the order of the language menu and of every
// cross-language lookup.
export const LANGUAGES = [
  { id: 'tr', locale: 'tr-TR', label: 'Türkçe', speech: 'tr' },
  { id: 'en', locale: 'en-GB', label: 'English', speech: 'en' },
  { id: 'de', locale: 'de-DE', label: 'Deutsch', speech: 'de' },
  { id: 'fr', locale: 'fr-FR', label: 'Français', speech: 'fr' },
  { id: 'ja', locale: 'ja-JP', label: '日本語', speech: 'ja' },
  { id: 'ko', locale: 'ko-KR', label: '한국어', speech: 'ko' },
  { id: 'es', locale: 'es-ES', label: 'Español', speech: 'es' },
  { id: 'pt-BR', locale: 'pt-BR', label: 'Português (Brasil)', speech: 'pt' },
] as const;

export type LanguageId = (typeof LANGUAGES)[number]['id'];

export function isLanguageId(value: unknown): value is LanguageId {
  return typeof value === 'string' && LANGUAGES.some((l) => l.id === value);
}

export function localeOf(id: LanguageId): string {
  return LANGUAGES.find((l) => l.id === id)?.locale ?? 'en-GB';
}

/** Picks the interface language from the stored choice, then the web view's tag. */
export function chooseLanguage(stored: string | null | undefined, tag: string | null | undefined): LanguageId {
  if (isLanguageId(stored)) return stored;
  const wanted = (tag ?? '').toLowerCase().replaceAll('_', '-');
  if (wanted) {
    const exact = LANGUAGES.find((l) => l.id.toLowerCase() === wanted);
    if (exact) return exact.id;
    const primary = wanted.split('-')[0];
    const sameFamily = LANGUAGES.find((l) => l.id.toLowerCase().split('-')[0] === primary);
    if (sameFamily) return sameFamily.id;
  }
  return 'en';
}
