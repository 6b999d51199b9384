import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { clipName, type ClipRow } from '../app/library';
import { normalizeError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { CardPicture } from '../cards/CardPicture';
import { Stars } from '../cards/Stars';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { raiseError } from '../notices/store';
import { cx } from '../widgets/cx';
import { Button, DialogHeader } from '../widgets/widgets';
import { ratingOf } from './clipActions';

/**
 * Two clips side by side. ← and → choose a side; Enter keeps the chosen
 * clip as it is and rejects the other (one undo step); M keeps both and
 * changes nothing.
 */
export function DuelLayer({ pair, onKapat, onDecided }: { pair: [ClipRow, ClipRow]; onKapat(): void; onDecided(): unknown }) {
  const services = useServices();
  const [side, setSide] = useState(0);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  const chosen = pair[side];
  const other = pair[1 - side];

  const pick = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await services.invoke('set_state', { ids: [other.id], value: 'reject' });
      await onDecided();
      onKapat();
    } catch (error) {
      raiseError(normalizeError(error, { operation: 'action' }));
      setBusy(false);
    }
  };

  const onKey = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const key = event.key.toLowerCase();
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') setSide(event.key === 'ArrowLeft' ? 0 : 1);
    else if (event.key === 'Enter' && !event.repeat) void pick();
    else if (key === 'm' && !event.repeat) onKapat();
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <Dialog onKapat={onKapat} baslikId="duel-baslik" sinif="duel" kapanabilir={!busy}>
      <div ref={box} className="duel-govde" tabIndex={-1} onKeyDown={onKey}>
        <DialogHeader id="duel-baslik" title={translate('duel.title')} onClose={onKapat} />
        <div className="duel-yanlar">
          {pair.map((row, i) => (
            <button
              key={row.id}
              type="button"
              className={cx('duel-yan', i === side && 'duel-secili', row.state && `kart-${row.state}`)}
              aria-pressed={i === side}
              data-id={row.id}
              onClick={() => setSide(i)}
            >
              <CardPicture row={row} hover={null} />
              <span className="kart-ad">{clipName(row)}</span>
              <span className="duel-durum">
                {row.state ? translate(`decision.${row.state}`) : translate('duel.undecided')}
                <Stars value={ratingOf(row)} />
              </span>
            </button>
          ))}
        </div>
        <p className="duel-kural" role="status">
          {translate('duel.rule', { keep: clipName(chosen), reject: clipName(other) })}
        </p>
        <footer className="duel-eylemler">
          <span className="soluk">{translate('duel.keys')}</span>
          <Button onClick={onKapat}>{translate('duel.keep_both')}</Button>
          <Button variant="primary" disabled={busy} onClick={() => void pick()}>
            {translate('duel.pick')}
          </Button>
        </footer>
      </div>
    </Dialog>
  );
}
