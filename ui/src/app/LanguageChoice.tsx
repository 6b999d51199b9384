import './language-choice.css';
import { currentLanguage, setLanguage, translate } from '../i18n/i18n';
import { LANGUAGES, isLanguageId } from '../i18n/registry';

/**
 * The interface language at the foot of the settings popover. The languages
 * are listed in the page itself, all at once: a pop-up list near the foot of
 * a small window ran off the screen after the first few.
 */
export function LanguageChoice() {
  return (
    <footer className="ayar-dil">
      <label htmlFor="settings-language">{translate('settings.language')}</label>
      <select
        id="settings-language"
        size={LANGUAGES.length}
        value={currentLanguage()}
        onChange={(event) => {
          if (isLanguageId(event.target.value)) setLanguage(event.target.value);
        }}
      >
        {LANGUAGES.map((l) => (
          <option key={l.id} value={l.id}>
            {l.label}
          </option>
        ))}
      </select>
    </footer>
  );
}
