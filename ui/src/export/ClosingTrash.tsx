import { useEffect, useState } from 'react';
import { Slot } from '../app/slots';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { formatBytes } from '../transfer/quickCopy';
import type { ClosingChoice } from './closingStep';

interface TrashView {
  count: number;
  bytes: number;
  kartta: number;
  takili_degil: number;
  birimler: string[];
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/**
 * The closing choice of the export layer: move the rejected clips to the
 * trash once the delivery is done, with what can go now (`cleanup_preview`)
 * and where the others lie (`rejects_trash_state`); the memory copies offer
 * themselves in the plugin slots below it.
 */
export function ClosingTrash({ value, onChange }: { value: ClosingChoice; onChange(next: ClosingChoice): void }) {
  const services = useServices();
  const [view, setView] = useState<TrashView | null>(null);
  useEffect(() => {
    let alive = true;
    Promise.all([
      services.invoke<Record<string, unknown>>('cleanup_preview'),
      services.invoke<Record<string, unknown>>('rejects_trash_state'),
    ]).then(
      ([preview, state]) => {
        if (!alive || !preview || !state) return;
        const names = Array.isArray(state.takili_olmayan_birimler)
          ? state.takili_olmayan_birimler.filter((n): n is string => typeof n === 'string')
          : [];
        setView({
          count: num(preview.count),
          bytes: num(preview.bytes),
          kartta: num(state.kartta),
          takili_degil: num(state.takili_degil),
          birimler: names,
        });
      },
      () => alive && setView(null),
    );
    return () => {
      alive = false;
    };
  }, [services]);
  if (!view) return null;
  const none = view.count === 0;
  return (
    <section className="kapanis-cop" aria-label={translate('closing.trash_title')}>
      <label className="kapanis-cop-secim">
        <input
          type="checkbox"
          checked={value.cop && !none}
          disabled={none}
          onChange={(event) => onChange({ ...value, cop: event.target.checked })}
        />
        <span>{translate('closing.trash_choice')}</span>
      </label>
      <p className="soluk">
        {none
          ? translate('closing.trash_nothing')
          : translate('closing.trash_choice_detail', { count: view.count, size: formatBytes(view.bytes) })}
      </p>
      {view.kartta > 0 && <p className="soluk">{translate('closing.note.on_card', { count: view.kartta })}</p>}
      {view.takili_degil > 0 && (
        <p className="soluk">{translate('closing.trash_offline', { count: view.takili_degil, disks: view.birimler.join(', ') })}</p>
      )}
      {value.cop && !none && (
        <>
          <Slot name="kapanis.cop_secenek" ani={value.ani} onAni={(ani: boolean) => onChange({ ...value, ani })} />
          <Slot name="kapanis.cop_not" ani={value.ani} />
        </>
      )}
    </section>
  );
}
