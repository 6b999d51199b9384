import tr from '../../locales/tr.json';
import en from '../../locales/en.json';
import de from '../../locales/de.json';
import fr from '../../locales/fr.json';
import ja from '../../locales/ja.json';
import ko from '../../locales/ko.json';
import es from '../../locales/es.json';
import ptBR from '../../locales/pt-BR.json';
import type { LanguageId } from './registry';

export type Dictionary = Readonly<Record<string, string>>;

export const DICTIONARIES: Record<LanguageId, Dictionary> = {
  tr,
  en,
  de,
  fr,
  ja,
  ko,
  es,
  'pt-BR': ptBR,
};
