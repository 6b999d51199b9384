import { useEffect, useRef, useState } from 'react';
import { errorText, normalizeError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { repairThumbnails } from '../player/repair';
import { raiseError, raiseReport, raiseWarning, updateFacts } from '../notices/store';
import { formatBytes } from '../transfer/quickCopy';
import { Button, DialogHeader } from '../widgets/widgets';
import { runRelink } from './relink';
import { RejectCleanupDialog } from './RejectCleanup';
import './screens.css';

interface RemainingGroup {
  tur: string;
  adet: number;
  bayt: number;
  ornekler: string[];
}
interface Remaining {
  toplam: number;
  bayt: number;
  kumeler: RemainingGroup[];
  okunamadi: boolean;
}

const KINDS = ['kamera_onizlemesi', 'metadata', 'video', 'fotograf', 'ham_fotograf', 'bilinmeyen'];
const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function normalizeRemaining(v: unknown): Remaining {
  const r = (v ?? {}) as Record<string, unknown>;
  const groups = Array.isArray(r.kumeler) ? r.kumeler : [];
  return {
    toplam: n(r.toplam),
    bayt: n(r.bayt),
    okunamadi: r.okunamadi === true,
    kumeler: groups
      .map((g) => (g ?? {}) as Record<string, unknown>)
      .filter((g) => typeof g.tur === 'string')
      .map((g) => ({
        tur: g.tur as string,
        adet: n(g.adet),
        bayt: n(g.bayt),
        ornekler: Array.isArray(g.ornekler) ? g.ornekler.filter((s): s is string => typeof s === 'string') : [],
      })),
  };
}

const kindLabel = (tur: string) => translate(`remaining.kind.${KINDS.includes(tur) ? tur : 'bilinmeyen'}`);

/** The files of the scanned folders that the catalogue does not show, by kind. */
export function RemainingFilesDialog({ onKapat }: { onKapat(): void }) {
  const services = useServices();
  const [state, setState] = useState<{ tur: 'bekliyor' } | { tur: 'hazir'; report: Remaining } | { tur: 'hata'; text: string }>({
    tur: 'bekliyor',
  });

  useEffect(() => {
    let alive = true;
    services.invoke<unknown>('remaining_files').then(
      (v) => alive && setState({ tur: 'hazir', report: normalizeRemaining(v) }),
      (error) => alive && setState({ tur: 'hata', text: errorText(error) }),
    );
    return () => {
      alive = false;
    };
  }, [services]);

  return (
    <Dialog onKapat={onKapat} baslikId="kalan-baslik" sinif="kalan-dosyalar">
      <DialogHeader id="kalan-baslik" title={translate('remaining.title')} onClose={onKapat} />
      {state.tur === 'bekliyor' && <p className="soluk">{translate('remaining.scanning')}</p>}
      {state.tur === 'hata' && <p className="hata-metni">{state.text}</p>}
      {state.tur === 'hazir' &&
        (state.report.toplam === 0 ? (
          <p>{translate('remaining.empty')}</p>
        ) : (
          <>
            <p>{translate('remaining.count', { count: state.report.toplam, size: formatBytes(state.report.bayt) })}</p>
            <ul className="kalan-kumeler">
              {state.report.kumeler.map((g) => (
                <li key={g.tur} data-tur={g.tur}>
                  <strong>{kindLabel(g.tur)}</strong> {g.adet} · {formatBytes(g.bayt)}
                  {g.ornekler.length > 0 && <div className="soluk">{g.ornekler.join(' · ')}</div>}
                </li>
              ))}
            </ul>
          </>
        ))}
      {state.tur === 'hazir' && state.report.okunamadi && <p className="soluk">{translate('remaining.partial')}</p>}
      <p className="soluk">{translate('remaining.note')}</p>
      <div className="onay-dugmeler">
        <Button variant="primary" data-autofocus onClick={onKapat}>
          {translate('common.ok')}
        </Button>
      </div>
    </Dialog>
  );
}

/** Opens the clean-up of rejected clips, as the notices' action does. */
export const openRejectCleanup = () => window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'cleanup' } }));

/**
 * The notices' actions about catalogued files on disk: relinking moved clips,
 * the dialog of the files left out and the clean-up of rejected clips.
 */
export function FileUpkeepHost({ onRelist }: { onRelist?(): void } = {}) {
  const services = useServices();
  const [remainingOpen, setRemainingOpen] = useState(false);
  const [cleanupOpen, setCleanupOpen] = useState(false);
  const relist = useRef(onRelist);
  relist.current = onRelist;

  useEffect(() => {
    let relinking = false;
    const relink = async () => {
      if (relinking) return;
      relinking = true;
      try {
        const outcome = await runRelink(services);
        if (outcome.tur === 'vazgecildi') return;
        updateFacts({ missingCount: outcome.counts.still_missing });
        if (outcome.tur === 'tamam')
          raiseReport({ eventId: `relink-${Date.now()}`, anahtar: 'relink.done', veri: { count: outcome.counts.relinked }, toast: true });
        else raiseWarning(outcome.text);
        // the relinked clips are listed again, and the volumes they are on
        window.dispatchEvent(new CustomEvent(SCREEN_ACTION_EVENT, { detail: { eylem: 'refresh_volumes' } }));
        relist.current?.();
      } catch (error) {
        raiseError(normalizeError(error, { operation: 'action' }), errorText(error));
      } finally {
        relinking = false;
      }
    };
    const onAction = (e: Event) => {
      const eylem = ((e as CustomEvent).detail as { eylem?: unknown } | null)?.eylem;
      if (eylem === 'relink') void relink();
      else if (eylem === 'show_remaining') setRemainingOpen(true);
      else if (eylem === 'cleanup') setCleanupOpen(true);
      else if (eylem === 'repair_thumbnails') void repairThumbnails(services).then((done) => done && relist.current?.());
    };
    window.addEventListener(SCREEN_ACTION_EVENT, onAction);
    return () => window.removeEventListener(SCREEN_ACTION_EVENT, onAction);
  }, [services]);

  return (
    <>
      {remainingOpen && <RemainingFilesDialog onKapat={() => setRemainingOpen(false)} />}
      {cleanupOpen && <RejectCleanupDialog onKapat={() => setCleanupOpen(false)} onChanged={() => relist.current?.()} />}
    </>
  );
}
