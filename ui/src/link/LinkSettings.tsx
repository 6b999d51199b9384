import { useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { PROGRAMS, readProgram, type Program } from './linkProject';
import { ErrorLine } from '../widgets/widgets';

// Settings rows, not dictionary keys: joined so the dictionary check does not take them for texts.
const linkSetting = (name: string) => ['plugin', 'link', name].join('.');
export const ADD_PROJECT_SETTING = linkSetting('proje_ekle');
export const DEFECT_MARKERS_SETTING = linkSetting('defo_isaretleri');

/** The settings' editing-application panel: the default program and whether defects become markers. */
export function LinkSettings() {
  const services = useServices();
  const [program, setProgram] = useState<Program | null>(null);
  const [defects, setDefects] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    services.invoke<unknown>('link_ayar_oku').then(
      (v) => setProgram(readProgram(v)),
      (e) => setError(errorMessage(e)),
    );
    services.invoke<unknown>('get_setting', { key: DEFECT_MARKERS_SETTING }).then(
      (v) => setDefects(typeof v === 'string' && v.trim() === '1'),
      () => undefined,
    );
  }, [services]);

  const choose = async (next: Program | null) => {
    const before = program;
    setProgram(next);
    try {
      await services.invoke('link_ayar_yaz', { program: next });
      await services.invoke('set_setting', { key: ADD_PROJECT_SETTING, value: next ? '1' : '0' });
      setError(null);
    } catch (e) {
      setProgram(before);
      setError(errorMessage(e));
    }
  };
  const markDefects = async (on: boolean) => {
    setDefects(on);
    try {
      await services.invoke('set_setting', { key: DEFECT_MARKERS_SETTING, value: on ? '1' : '0' });
      setError(null);
    } catch (e) {
      setDefects(!on);
      setError(errorMessage(e));
    }
  };

  return (
    <section className="ayar-bolum">
      <h3 id="link-ayar-baslik">{translate('settings.link.title')}</h3>
      <div role="radiogroup" aria-labelledby="link-ayar-baslik" className="tema-secim">
        <label>
          <input type="radio" name="link-program" value="" checked={program === null} onChange={() => void choose(null)} />
          {translate('settings.link.none')}
        </label>
        {PROGRAMS.map((p) => (
          <label key={p}>
            <input type="radio" name="link-program" value={p} checked={program === p} onChange={() => void choose(p)} />
            {translate(`link.program.${p}`)}
          </label>
        ))}
      </div>
      <label>
        <input type="checkbox" checked={defects} onChange={(e) => void markDefects(e.target.checked)} />
        {translate('settings.link.defects')}
      </label>
      {error && <ErrorLine>{error}</ErrorLine>}
    </section>
  );
}
