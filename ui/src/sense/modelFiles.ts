import type { LanguageId } from '../i18n/registry';

/** The maker's page offering the analysis model files, in the interface language. */
export function modelDownloadPage(language: LanguageId): string {
  return language === 'tr' ? 'https://corvak.app/indir' : `https://corvak.app/${language.toLowerCase()}/download`;
}

/** Whether `analysis_status` reports model files still to download. */
export function modelsMissing(status: unknown): boolean {
  return !!status && typeof status === 'object' && (status as { needs_download?: unknown }).needs_download === true;
}
