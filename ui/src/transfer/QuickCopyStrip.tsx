import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Button, CloseButton, ErrorLine } from '../widgets/widgets';
import { chooseFolder, lastComponent } from './folders';
import {
  barRatio,
  progressText,
  quickCopySources,
  readResult,
  readStatus,
  resultText,
  type AktarimKoku,
  type QuickCopyResult,
  type QuickCopyStatus,
} from './quickCopy';
import { sourceChecker } from './SourceCheckDialog';

export const POLL_MS = 250;
// a setting key, not a text: kept apart from the dictionary's own names
const TARGET_SETTING = ['hizli_kopya', 'hedef'].join('.');

/** Window event that starts a quick copy of the import screen's selection. */
export const QUICK_COPY_EVENT = 'corvak:hizli-kopya';

type Run = { hedef: string; kaynaklar: string[] };

export function QuickCopyHost() {
  const services = useServices();
  const [run, setRun] = useState<Run | null>(null);
  useEffect(() => {
    const onStart = async (event: Event) => {
      const kaynaklar = quickCopySources(((event as CustomEvent).detail ?? []) as AktarimKoku[]);
      if (kaynaklar.length === 0) return;
      try {
        const previous = await services.invoke<unknown>('get_setting', { key: TARGET_SETTING }).catch(() => null);
        const hedef = await chooseFolder(services, translate('hizli_kopya.nereye'), typeof previous === 'string' ? previous : null);
        if (!hedef) return;
        runQuietly(() => services.invoke('set_setting', { key: TARGET_SETTING, value: hedef }));
        setRun({ hedef, kaynaklar });
      } catch {
        // no folder dialog: nothing starts
      }
    };
    window.addEventListener(QUICK_COPY_EVENT, onStart);
    return () => window.removeEventListener(QUICK_COPY_EVENT, onStart);
  }, [services]);
  if (!run) return null;
  return <QuickCopyStrip key={run.hedef + run.kaynaklar.join('\n')} {...run} onKapat={() => setRun(null)} />;
}

/** A small strip that measures, checks the sources, copies and polls the copy's progress. */
export function QuickCopyStrip({ hedef, kaynaklar, onKapat }: Run & { onKapat(): void }) {
  const services = useServices();
  const [measure, setMeasure] = useState<{ dosya: number; bayt: number } | null>(null);
  const [status, setStatus] = useState<QuickCopyStatus | null>(null);
  const [result, setResult] = useState<QuickCopyResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const close = useRef(onKapat);
  close.current = onKapat;

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setInterval> | null = null;
    services.invoke<{ dosya?: number; bayt?: number }>('hizli_kopya_olc', { kaynaklar }).then(
      (m) => alive && setMeasure({ dosya: Number(m?.dosya) || 0, bayt: Number(m?.bayt) || 0 }),
      () => {},
    );
    (async () => {
      let approval;
      try {
        approval = await sourceChecker.kontrolEt({ tur: 'hizli', kaynaklar });
      } catch (e) {
        if (alive) setError(errorMessage(e));
        return;
      }
      if (!alive) return;
      if (approval === null) {
        close.current();
        return;
      }
      timer = setInterval(() => {
        services.invoke('hizli_kopya_durumu').then(
          (s) => alive && setStatus(readStatus(s)),
          () => {},
        );
      }, POLL_MS);
      try {
        const answer = await services.invoke('hizli_kopya', { kaynaklar, hedef, kaynakOnayi: approval });
        if (alive) setResult(readResult(answer));
      } catch (e) {
        if (alive) setError(errorMessage(e));
      } finally {
        if (timer) clearInterval(timer);
      }
    })();
    return () => {
      alive = false;
      if (timer) clearInterval(timer);
      sourceChecker.cancel();
    };
  }, [services, hedef, kaynaklar]);

  const ratio = barRatio(status, result !== null);
  return (
    <section className="hizli-serit" aria-labelledby="hizli-baslik">
      <header className="hizli-ust">
        <h2 id="hizli-baslik">{`${translate('import.hizli_kopya')} → ${lastComponent(hedef)}`}</h2>
        {(result || error) && <CloseButton onClick={onKapat} />}
      </header>
      {error ? (
        <ErrorLine>{error}</ErrorLine>
      ) : result ? (
        <div className="hizli-sonuc">
          <p role="status">{resultText(result)}</p>
          <Button variant="ghost" onClick={() => runQuietly(() => services.invoke('reveal_in_folder', { path: result.hedef || hedef }))}>
            {translate('context.reveal')}
          </Button>
        </div>
      ) : (
        <div className="hizli-ilerleme">
          <progress max={100} value={Math.floor(ratio * 100)} aria-label={translate('import.hizli_kopya')} />
          <span className="hizli-metin">{progressText(status, measure)}</span>
          <Button variant="ghost" onClick={() => runQuietly(() => services.invoke('hizli_kopya_durdur'))}>
            {translate('hizli_kopya.durdur')}
          </Button>
        </div>
      )}
    </section>
  );
}
