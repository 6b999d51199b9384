import { useEffect, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { raiseReport } from '../notices/store';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { cleanupLayout, movedMessage, normalizeCleanupPreview, type CleanupPreview } from './rejectCleanup';

const SCOPES = ['reject'];

type State = { tur: 'bekliyor' } | { tur: 'hazir'; preview: CleanupPreview; ids: number[] } | { tur: 'hata'; text: string };

/**
 * The clean-up of rejected clips: what would go to the trash and what stands
 * in the way; confirming moves exactly the clips that were previewed.
 */
export function RejectCleanupDialog({ onKapat, onChanged }: { onKapat(): void; onChanged(): void }) {
  const services = useServices();
  const [state, setState] = useState<State>({ tur: 'bekliyor' });
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    Promise.all([services.invoke<unknown>('cleanup_preview'), services.invoke<unknown>('cleanup_candidate_ids', { scopes: SCOPES })]).then(
      ([preview, ids]) =>
        alive &&
        setState({
          tur: 'hazir',
          preview: normalizeCleanupPreview(preview),
          ids: Array.isArray(ids) ? ids.filter((id): id is number => typeof id === 'number' && Number.isInteger(id)) : [],
        }),
      (error) => alive && setState({ tur: 'hata', text: errorText(error) }),
    );
    return () => {
      alive = false;
    };
  }, [services]);

  const move = async (ids: number[]) => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const summary = await services.invoke<unknown>('rejects_move_to_trash', { scopes: SCOPES, ids });
      const told = movedMessage(summary);
      raiseReport({ eventId: `cleanup-${Date.now()}`, anahtar: told.key, veri: told.values, toast: true });
      onChanged();
      onKapat();
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const layout = state.tur === 'hazir' ? cleanupLayout(state.preview) : null;
  return (
    <Dialog onKapat={onKapat} baslikId="elenen-temizlik-baslik" sinif="elenen-temizlik" kapanabilir={!busy}>
      <DialogHeader id="elenen-temizlik-baslik" title={layout?.title ?? translate('cleanup.title')} onClose={onKapat} />
      {state.tur === 'bekliyor' && <p className="soluk">{translate('common.loading')}</p>}
      {state.tur === 'hata' && <ErrorLine>{state.text}</ErrorLine>}
      {layout && (
        <>
          {layout.explanation && <p>{layout.explanation}</p>}
          {layout.warnings.map((w) => (
            <p key={w} className="uyari-metni">
              {w}
            </p>
          ))}
          {layout.blocked.length > 0 && (
            <ul className="temizlik-engeller">
              {layout.blocked.map((b) => (
                <li key={b}>{b}</li>
              ))}
            </ul>
          )}
        </>
      )}
      {failure && <ErrorLine>{failure}</ErrorLine>}
      <div className="onay-dugmeler">
        <Button onClick={onKapat} disabled={busy}>
          {layout?.cancel ?? translate('common.cancel')}
        </Button>
        {state.tur === 'hazir' && layout?.confirm && (
          <Button variant="yikici" data-autofocus aria-busy={busy || undefined} disabled={busy} onClick={() => move(state.ids)}>
            {layout.confirm}
          </Button>
        )}
      </div>
    </Dialog>
  );
}
