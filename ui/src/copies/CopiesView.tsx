import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { cx } from '../widgets/cx';
import { Button, DialogHeader } from '../widgets/widgets';
import { readLocations, whereKey, type CopyLocation } from './copyCheck';
import { CheckPhase, useCopyCheck } from './RejectDuplicates';

type Known = { id: number; name?: string; path?: string };

/**
 * The copies of one clip across volumes, best copy to keep first and
 * highlighted; the arrow keys move the highlight and Enter keeps it,
 * rejecting the others once their bytes proved equal.
 */
export function CopiesView({
  clipId,
  known,
  onKapat,
  onRejected,
}: {
  clipId: number;
  known: Known[];
  onKapat(): void;
  onRejected(): void;
}) {
  const services = useServices();
  const [copies, setCopies] = useState<CopyLocation[] | null>(null);
  const [at, setAt] = useState(0);
  const { phase, run, stopCheck, checking } = useCopyCheck(onRejected);
  const list = useRef<HTMLDivElement>(null);
  // the library may list again while the view is open; the group is read once
  const knownRef = useRef(known);
  knownRef.current = known;
  const hasList = copies !== null && copies.length >= 2;
  useEffect(() => {
    // the list arrives after the window opened: the keys belong to it from then on
    if (hasList) list.current?.focus();
  }, [hasList]);

  useEffect(() => {
    let alive = true;
    (async () => {
      let ids: number[] = [clipId];
      try {
        const group = await services.invoke<unknown>('duplicate_group', { id: clipId });
        if (Array.isArray(group) && group.length > 0) ids = group.filter((x): x is number => typeof x === 'number');
        const located = readLocations(await services.invoke('kopya_nushalari', { ids }));
        if (alive) setCopies(located);
      } catch {
        // without locations: the clips of the group that the list already shows, in the group's order
        const rows = ids.map((id) => knownRef.current.find((k) => k.id === id)).filter((k): k is Known => k !== undefined);
        if (alive) setCopies(rows.map((row) => ({ row, birim: '', tur: 'disk' as const, bilinmiyor: true })));
      }
    })();
    return () => {
      alive = false;
    };
  }, [services, clipId]);

  const keep = () => {
    if (!copies || copies.length < 2 || checking.current || phase.tur !== 'ozet') return;
    const kalan = copies[at].row.id;
    run('kopyalari_ele', { kalan, gidenler: copies.filter((_, i) => i !== at).map((c) => c.row.id) });
  };

  const onKey = (event: KeyboardEvent) => {
    if (!copies || phase.tur !== 'ozet') return;
    const moves: Record<string, number> = { ArrowUp: -1, ArrowLeft: -1, ArrowDown: 1, ArrowRight: 1 };
    if (event.key in moves) {
      event.preventDefault();
      setAt((i) => Math.max(0, Math.min(copies.length - 1, i + moves[event.key])));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      keep();
    }
  };

  const close = () => {
    if (checking.current) stopCheck();
    onKapat();
  };

  return (
    <Dialog onKapat={close} baslikId="nusha-baslik" sinif="nushalar">
      <DialogHeader id="nusha-baslik" title={translate('dupes.title')} onClose={close} />
      {phase.tur === 'ozet' ? (
        copies === null ? (
          <p className="soluk">{translate('common.loading')}</p>
        ) : copies.length < 2 ? (
          <p>{translate('dupes.not_copies')}</p>
        ) : (
          <>
            <p className="soluk">{translate('dupes.hint')}</p>
            <div
              ref={list}
              className="nusha-listesi"
              role="listbox"
              tabIndex={0}
              data-autofocus
              aria-label={translate('dupes.title')}
              aria-activedescendant={`nusha-${copies[at].row.id}`}
              onKeyDown={onKey}
            >
              {copies.map((copy, i) => (
                <div
                  key={copy.row.id}
                  id={`nusha-${copy.row.id}`}
                  role="option"
                  aria-selected={i === at}
                  className={cx('nusha', i === at && 'nusha-secili')}
                  onClick={() => setAt(i)}
                >
                  <span className="nusha-ad">{copy.row.name ?? `#${copy.row.id}`}</span>
                  {!(copy as { bilinmiyor?: boolean }).bilinmiyor && (
                    <span className="nusha-yer">{translate(whereKey(copy.tur), { name: copy.birim })}</span>
                  )}
                  {copy.row.path && <span className="nusha-yol soluk">{copy.row.path}</span>}
                </div>
              ))}
            </div>
            <div className="onay-dugmeler">
              <Button onClick={close}>{translate('common.cancel')}</Button>
              <Button variant="primary" onClick={keep}>
                {translate('dupes.keep')}
              </Button>
            </div>
          </>
        )
      ) : (
        <CheckPhase phase={phase} onStop={stopCheck} />
      )}
    </Dialog>
  );
}
