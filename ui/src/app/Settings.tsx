import { useEffect, useRef, useState } from 'react';
import { LinkSettings } from '../link/LinkSettings';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { LanguageChoice } from './LanguageChoice';
import { Dialog } from '../layers/Dialog';
import { ErrorLine, DialogHeader } from '../widgets/widgets';
import { WatchedFolders } from '../import/Incoming';
import { CalibrationPanel, ExamPanel } from '../search/ExamPanel';
import { SenseMeasure } from '../sense/SenseMeasure';
import { SpeechLanguagePanel } from '../speech/LanguagePanel';
import { MeasurementConsentRow } from '../olcum/consent';
import { FeedbackForm } from '../olcum/Feedback';
import { Button } from '../widgets/widgets';
import { ForgetAnalysisRow } from '../sense/ForgetAnalysis';
import { CleanupPanel, FactoryResetRow } from './ResetPanel';
import { LicensesRow } from '../licenses/LicensesDialog';
import { KeyboardDiagnostics, PerformanceCounters } from '../help/SettingsGroups';
import { UpdateSettingsRow } from '../updates/updates';
import { PlaybackSettings } from '../player/PlaybackSettings';
import { LibrarySafetySettings } from '../safety/StoragePanel';

const THEMES = [
  { value: 'koyu', key: 'settings.theme_dark' },
  { value: 'acik', key: 'settings.theme_light' },
  { value: 'sistem', key: 'settings.theme_system' },
] as const;
type Theme = (typeof THEMES)[number]['value'];

function isTheme(value: unknown): value is Theme {
  return THEMES.some((t) => t.value === value);
}

export function SettingsDialog({ onKapat, catalogueVersion }: { onKapat(): void; catalogueVersion: number }) {
  const services = useServices();
  const [theme, setTheme] = useState<Theme>('koyu');
  const [themeError, setThemeError] = useState<string | null>(null);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [senseMeasureOpen, setSenseMeasureOpen] = useState(false);
  const [settingsRead, setSettingsRead] = useState(0);

  // A choice made while the stored theme is still being read wins over that read.
  const choices = useRef(0);

  useEffect(() => {
    let alive = true;
    const choicesBefore = choices.current;
    services.invoke('get_tema').then(
      (value) => {
        if (alive && choices.current === choicesBefore && isTheme(value)) setTheme(value);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [services, catalogueVersion, settingsRead]);

  const chooseTheme = (next: Theme) => {
    choices.current += 1;
    const previous = theme;
    setTheme(next);
    setThemeError(null);
    services.invoke('set_tema', { tema: next }).catch((error) => {
      setTheme(previous);
      setThemeError(errorMessage(error));
    });
  };

  return (
    <Dialog onKapat={onKapat} baslikId="ayarlar-baslik" sinif="ayarlar">
      <DialogHeader id="ayarlar-baslik" title={translate('settings.title')} onClose={onKapat} />
      <section className="ayar-bolum">
        <h3 id="tema-baslik">{translate('settings.theme')}</h3>
        <div role="radiogroup" aria-labelledby="tema-baslik" className="tema-secim">
          {THEMES.map((t) => (
            <label key={t.value}>
              <input type="radio" name="tema" value={t.value} checked={theme === t.value} onChange={() => chooseTheme(t.value)} />
              {translate(t.key)}
            </label>
          ))}
        </div>
        {themeError && <ErrorLine>{themeError}</ErrorLine>}
      </section>
      <PlaybackSettings />
      <SpeechLanguagePanel />
      <WatchedFolders />
      <LinkSettings />
      <MeasurementConsentRow />
      <section className="ayar-bolum" aria-labelledby="geri-bildirim-satir">
        <h3 id="geri-bildirim-satir">{translate('feedback.title')}</h3>
        <Button onClick={() => setFeedbackOpen(true)}>{translate('feedback.title')}</Button>
      </section>
      {feedbackOpen && <FeedbackForm onKapat={() => setFeedbackOpen(false)} />}
      <LibrarySafetySettings />
      <CleanupPanel />
      <ForgetAnalysisRow />
      <FactoryResetRow onFailed={() => setSettingsRead((n) => n + 1)} />
      <UpdateSettingsRow />
      <KeyboardDiagnostics />
      <LicensesRow />
      <section className="ayar-gelistirici" aria-labelledby="gelistirici-baslik">
        <h3 id="gelistirici-baslik">{translate('settings.category.developer')}</h3>
        <CalibrationPanel />
        <ExamPanel />
        <PerformanceCounters />
        <div>
          <Button onClick={() => setSenseMeasureOpen(true)}>{translate('plugins.sense.measure')}</Button>
        </div>
      </section>
      {senseMeasureOpen && <SenseMeasure onKapat={() => setSenseMeasureOpen(false)} />}
      <LanguageChoice />
    </Dialog>
  );
}
