import '../olcum/olcum.css';
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Confirm } from '../layers/Dialog';
import { Button, ErrorLine } from '../widgets/widgets';
import { LIBRARY_RELOAD_EVENT } from './library';

const SCOPES = ['kararlar', 'emek', 'kullanici', 'hepsi'] as const;
type Scope = (typeof SCOPES)[number];

type Outcome = { backup: string | null } | { error: string };

// The clearing's catalogue swap arrives before its answer; while one started
// here runs, the swap leaves Settings open so its outcome can be read.
let clearingsRunning = 0;
export const clearingFromSettings = () => clearingsRunning > 0;

/** The clean-up panel: one layer of the user's work, or the whole library, always after a backup. */
export function CleanupPanel() {
  const services = useServices();
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  // The outcome lands below the buttons, often below the fold of Settings: bring it into sight.
  const outcomeRef = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (outcome) outcomeRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [outcome]);

  const run = async (scope: Scope) => {
    setBusy(true);
    setOutcome(null);
    try {
      let backup: string | null;
      if (scope === 'hepsi') {
        clearingsRunning += 1;
        try {
          backup = await services.invoke<string | null>('clear_library');
        } finally {
          clearingsRunning -= 1;
        }
      } else {
        backup = await services.invoke<string | null>('reset_scope', { kapsam: scope });
      }
      // the scoped reset sends no catalogue event: the library and its side panels are read again here
      window.dispatchEvent(new CustomEvent(LIBRARY_RELOAD_EVENT));
      if (scope === 'kullanici') window.dispatchEvent(new CustomEvent('corvak:duzen-sifirlandi'));
      setOutcome({ backup: typeof backup === 'string' ? backup : null });
    } catch (failure) {
      setOutcome({ error: errorMessage(failure) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="ayar-bolum" aria-labelledby="temizle-baslik">
      <h3 id="temizle-baslik">{translate('reset.title')}</h3>
      <p className="ayar-not">{translate('reset.safe_note')}</p>
      <ul className="sifirla-kapsamlar">
        {SCOPES.map((scope) => (
          <li key={scope}>
            <Button
              variant={scope === 'hepsi' ? 'yikici' : 'secondary'}
              disabled={busy}
              onClick={() => (scope === 'hepsi' ? setConfirming(true) : void run(scope))}
            >
              {translate(`reset.${scope}`)}
            </Button>
            <span className="ayar-not">{translate(`reset.${scope}_help`)}</span>
          </li>
        ))}
      </ul>
      {outcome && 'error' in outcome && <ErrorLine ref={outcomeRef}>{outcome.error}</ErrorLine>}
      {outcome && !('error' in outcome) && (
        <p ref={outcomeRef} role="status">
          {translate(outcome.backup ? 'reset.done_with_backup' : 'reset.done')}{' '}
          {outcome.backup && (
            <Button variant="ghost" onClick={() => services.invoke('reveal_in_folder', { path: outcome.backup }).catch(() => {})}>
              {translate('reset.show_backup')}
            </Button>
          )}
        </p>
      )}
      {confirming && (
        <Confirm
          baslik={translate('reset.confirm_title')}
          aciklama={translate('reset.confirm_body')}
          uyari={translate('reset.confirm_warning')}
          onayEtiketi={translate('reset.confirm_action')}
          yikici
          onOnay={async () => {
            setConfirming(false);
            await run('hepsi');
          }}
          onVazgec={() => setConfirming(false)}
        />
      )}
    </section>
  );
}

/** The destructive settings row: back to a first start, after a confirmation. */
export function FactoryResetRow({ onFailed }: { onFailed?(): void }) {
  const services = useServices();
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The application menu asks for the same confirmation.
  useEffect(() => {
    const ask = () => setConfirming(true);
    window.addEventListener('corvak:sifirla-sor', ask);
    return () => window.removeEventListener('corvak:sifirla-sor', ask);
  }, []);

  return (
    <section className="ayar-bolum ayar-yikici" aria-labelledby="fabrika-baslik">
      <h3 id="fabrika-baslik">{translate('ayar.sifirla')}</h3>
      <p className="ayar-not">{translate('ayar.sifirla_not')}</p>
      <Button variant="yikici" onClick={() => setConfirming(true)}>
        {translate('ayar.sifirla')}
      </Button>
      {error && <ErrorLine>{error}</ErrorLine>}
      {confirming && (
        <Confirm
          baslik={translate('ayar.onay.sifirla_baslik')}
          aciklama={translate('ayar.onay.sifirla_metin')}
          onayEtiketi={translate('ayar.onay.sifirla_eylem')}
          yikici
          onOnay={async () => {
            try {
              window.localStorage.clear();
            } catch {
              // A page without storage resets all the same.
            }
            try {
              await services.invoke('fabrika_ayarlarina_don');
            } catch (failure) {
              setConfirming(false);
              setError(errorMessage(failure));
              onFailed?.();
            }
          }}
          onVazgec={() => setConfirming(false)}
        />
      )}
    </section>
  );
}
