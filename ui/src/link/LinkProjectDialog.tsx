import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import {
  DEFAULT_SHORTS,
  exportArgs,
  failureKey,
  PROGRAMS,
  readProgram,
  readResult,
  resultLines,
  type LinkProjectRequest,
  type LinkResult,
  type Program,
} from './linkProject';
import './link.css';

type Phase = { tur: 'form' } | { tur: 'yaziyor' } | { tur: 'bitti'; result: LinkResult } | { tur: 'hata'; text: string };

/** Adds a project for an editing application to a delivery folder. */
export function LinkProjectDialog({ request, onKapat }: { request: LinkProjectRequest; onKapat(): void }) {
  const services = useServices();
  const [program, setProgram] = useState<Program>('fcp');
  const [proje, setProje] = useState(request.proje);
  const [shortsOn, setShortsOn] = useState(false);
  const [shorts, setShorts] = useState(DEFAULT_SHORTS);
  const [phase, setPhase] = useState<Phase>({ tur: 'form' });

  useEffect(() => {
    let live = true;
    services.invoke<unknown>('link_ayar_oku').then(
      (stored) => {
        const chosen = readProgram(stored);
        if (live && chosen) setProgram(chosen);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [services]);

  const busy = phase.tur === 'yaziyor';
  const write = async () => {
    setPhase({ tur: 'yaziyor' });
    try {
      const raw = await services.invoke<unknown>('link_hazirla', exportArgs(request, program, proje, shortsOn ? shorts : null));
      setPhase({ tur: 'bitti', result: readResult(raw) });
    } catch (error) {
      const failure = failureKey(error);
      setPhase({ tur: 'hata', text: translate(failure.key, failure.params) });
    }
  };

  return (
    <Dialog onKapat={onKapat} baslikId="link-proje-baslik" sinif="link-proje" kapanabilir={!busy}>
      <DialogHeader id="link-proje-baslik" title={translate('link.project.title')} onClose={busy ? undefined : onKapat} />
      <p className="soluk link-proje-hedef">{translate('link.project.folder', { folder: request.hedef, count: request.ids.length })}</p>

      {phase.tur === 'bitti' ? (
        <div className="link-proje-sonuc">
          <ul className="sonuc-satirlar" role="status">
            {resultLines(phase.result).map((line) => (
              <li key={line.key}>{translate(line.key, line.params)}</li>
            ))}
          </ul>
          <div className="onay-dugmeler">
            <Button onClick={() => setPhase({ tur: 'form' })}>{translate('link.project.another')}</Button>
            <Button variant="primary" data-autofocus onClick={onKapat}>
              {translate('link.project.done')}
            </Button>
          </div>
        </div>
      ) : (
        <form
          className="link-proje-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (!busy) void write();
          }}
        >
          <fieldset disabled={busy}>
            <legend>{translate('link.project.program')}</legend>
            {PROGRAMS.map((p) => (
              <label key={p} className="link-proje-secim">
                <input type="radio" name="link-program" value={p} checked={program === p} onChange={() => setProgram(p)} />
                {translate(`link.program.${p}`)}
              </label>
            ))}
          </fieldset>
          <label className="link-proje-alan">
            {translate('link.project.name')}
            <input type="text" value={proje} disabled={busy} onChange={(e) => setProje(e.target.value)} />
          </label>
          <label className="link-proje-secim">
            <input type="checkbox" checked={shortsOn} disabled={busy} onChange={(e) => setShortsOn(e.target.checked)} />
            {translate('link.project.shorts')}
          </label>
          {shortsOn && (
            <label className="link-proje-alan">
              {translate('link.project.shorts_name')}
              <input type="text" value={shorts} disabled={busy} onChange={(e) => setShorts(e.target.value)} />
              <span className="soluk">{translate('link.project.shorts_hint')}</span>
            </label>
          )}
          {phase.tur === 'hata' && <ErrorLine>{phase.text}</ErrorLine>}
          <div className="onay-dugmeler">
            <Button type="button" onClick={onKapat} disabled={busy}>
              {translate('link.project.cancel')}
            </Button>
            <Button type="submit" variant="primary" data-autofocus disabled={busy}>
              {translate(busy ? 'link.project.writing' : 'link.project.write')}
            </Button>
          </div>
        </form>
      )}
    </Dialog>
  );
}
