import tr from '../../locales/tr.json?raw';
import en from '../../locales/en.json?raw';
import de from '../../locales/de.json?raw';
import fr from '../../locales/fr.json?raw';
import ja from '../../locales/ja.json?raw';
import ko from '../../locales/ko.json?raw';
import es from '../../locales/es.json?raw';
import ptBR from '../../locales/pt-BR.json?raw';
import type { LanguageId } from './registry';

export type Dictionary = Readonly<Record<string, string>>;

// Carried as text and parsed when a language is first used: as script object
// literals the eight dictionaries are more than half the page's code, and
// parsing them all held up the first screen.
const TEXTS: Record<LanguageId, string> = { tr, en, de, fr, ja, ko, es, 'pt-BR': ptBR };
const parsed = new Map<LanguageId, Dictionary>();

export function dictionary(id: LanguageId): Dictionary {
  let found = parsed.get(id);
  if (!found) {
    found = JSON.parse(TEXTS[id]) as Dictionary;
    parsed.set(id, found);
  }
  return found;
}
