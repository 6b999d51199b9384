import { useEffect, useState } from 'react';
import { singleFlight } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { currentLanguage, formatNumber, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { DEFAULT_NAV, listArguments } from '../nav/navigation';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';

export const CLEANUP_FILTERS = ['extra_copy', 'empty_file'] as const;
type Which = (typeof CLEANUP_FILTERS)[number];

const allClips = (filters: string[]) => listArguments({ ...DEFAULT_NAV, aktifFiltreler: filters });

function chipCount(chips: unknown, name: Which): number {
  if (!Array.isArray(chips)) return 0;
  const chip = chips.find((c) => c && typeof c === 'object' && (c as { name?: unknown }).name === name) as { count?: unknown } | undefined;
  return typeof chip?.count === 'number' ? chip.count : 0;
}

type Done = { grup: number; count: number; undoLive: boolean; undoFailed: boolean };

/**
 * Rejects the extra copies and empty files in one undoable step; the backend
 * checks every copy byte for byte against the one that stays first.
 */
export function CleanupPanel({ onKapat, onShow, onChanged }: { onKapat(): void; onShow(filters: string[]): void; onChanged(): void }) {
  const services = useServices();
  const [counts, setCounts] = useState<Record<Which, number> | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<Done | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let alive = true;
    const { sort: _s, dir: _d, query: _q, ...context } = allClips([]);
    services.invoke('auto_filters', { ...context, dil: currentLanguage() }).then(
      (chips) => alive && setCounts({ extra_copy: chipCount(chips, 'extra_copy'), empty_file: chipCount(chips, 'empty_file') }),
      () => alive && setCounts({ extra_copy: 0, empty_file: 0 }),
    );
    return () => {
      alive = false;
    };
  }, [services, done]);

  const isLive = (grup: number) =>
    services.invoke<boolean>('undo_grup_canli', { grup }).then(
      (v) => v === true,
      () => false,
    );

  const [clean] = useState(() =>
    singleFlight(async () => {
      setBusy(true);
      setFailed(false);
      try {
        // the clips listed for review: every extra copy and every empty file
        const lists = await Promise.all(CLEANUP_FILTERS.map((f) => services.invoke<{ id: number }[]>('list_videos', allClips([f]))));
        const ids = [...new Set(lists.flatMap((rows) => (Array.isArray(rows) ? rows.map((r) => r.id) : [])))];
        const answer = await services.invoke<{ grup?: number; ids?: number[] }>('temizlik_ele', { ids });
        const marked = Array.isArray(answer?.ids) ? answer.ids.length : 0;
        const grup = Number(answer?.grup) || 0;
        if (marked > 0) {
          setDone({ grup, count: marked, undoLive: grup > 0 && (await isLive(grup)), undoFailed: false });
          onChanged();
        } else setDone(null);
      } catch {
        setFailed(true);
      } finally {
        setBusy(false);
      }
    }),
  );

  const undo = async (d: Done) => {
    await services.invoke('undo_grup', { grup: d.grup }).catch(() => null);
    const still = await isLive(d.grup);
    setDone({ ...d, undoLive: still, undoFailed: still });
    if (!still) onChanged();
  };

  const total = counts ? counts.extra_copy + counts.empty_file : 0;
  return (
    <Dialog onKapat={onKapat} baslikId="temizlik-baslik" sinif="temizlik">
      <DialogHeader id="temizlik-baslik" title={translate('temizlik.title')} onClose={onKapat} />
      {counts === null ? (
        <p className="soluk">{translate('common.loading')}</p>
      ) : (
        <>
          <dl className="temizlik-sayilar">
            <dt>{translate('temizlik.copies')}</dt>
            <dd>{formatNumber(counts.extra_copy)}</dd>
            <dt>{translate('temizlik.empty')}</dt>
            <dd>{formatNumber(counts.empty_file)}</dd>
          </dl>
          <p className="soluk">{translate('temizlik.copies_hint')}</p>
          <p className="temizlik-baglantilar">
            <Button variant="baglanti" onClick={() => onShow(['extra_copy'])}>
              {translate('temizlik.goster_kopya')}
            </Button>
            <Button variant="baglanti" onClick={() => onShow(['empty_file'])}>
              {translate('temizlik.goster_bos')}
            </Button>
            {/* the catalogue's "temizlik" filter is the union of the two */}
            <Button variant="baglanti" onClick={() => onShow(['temizlik'])}>
              {translate('temizlik.goster_ikisi')}
            </Button>
          </p>
        </>
      )}
      {done && (
        <p role="status">
          {translate('temizlik.done', { count: done.count })}{' '}
          {done.undoLive && (
            <Button variant="baglanti" onClick={() => undo(done)}>
              {translate('temizlik.undo')}
            </Button>
          )}
        </p>
      )}
      {done?.undoFailed && <ErrorLine>{translate('temizlik.undo_failed')}</ErrorLine>}
      {failed && <ErrorLine>{translate('temizlik.failed')}</ErrorLine>}
      <div className="onay-dugmeler">
        <Button onClick={onKapat}>{translate('common.close')}</Button>
        <Button
          variant="yikici"
          disabledReason={total === 0 ? translate('temizlik.nothing') : undefined}
          aria-busy={busy || undefined}
          disabled={busy}
          onClick={() => clean()}
        >
          {translate('temizlik.ele')}
        </Button>
      </div>
    </Dialog>
  );
}
