import './machine.css';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { MachineSnapshot } from '../bridge/machine';
import { subscribeThenRead } from '../bridge/machine';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Floating } from '../layers/hooks';
import { Button } from '../widgets/widgets';
import { halfDoneRows, normalizeHalfDone, snapshotRows, stripeRatio, type HalfDoneTransfer, type PanelButton, type PanelRow } from './rows';

const GAP = 8;
const MARGIN = 12;
const WIDTH = 428;

type Quiet = 'suruyor' | 'tamam' | null;

/** The quiet-work line: a finished line stays until the panel was open after it finished and then closed. */
function useQuietLine(sessiz: unknown, open: boolean): Quiet {
  const s = (sessiz ?? {}) as { calisiyor?: unknown; bitti?: unknown };
  const running = s.calisiyor === true;
  const finished = !running && s.bitti === true;
  const [acknowledged, setAcknowledged] = useState(false);
  const seenOpen = useRef(false);
  useEffect(() => {
    if (running) {
      setAcknowledged(false);
      seenOpen.current = false;
    }
  }, [running]);
  useEffect(() => {
    if (!finished) return;
    if (open) seenOpen.current = true;
    else if (seenOpen.current) setAcknowledged(true);
  }, [open, finished]);
  if (running) return 'suruyor';
  if (finished && !acknowledged) return 'tamam';
  return null;
}

function ButtonIcon({ ikon }: { ikon: PanelButton['ikon'] }) {
  const path = ikon === 'oynat' ? 'M4 2l9 6-9 6z' : ikon === 'duraklat' ? 'M4 2h3v12H4zM9 2h3v12H9z' : 'M3 3h10v10H3z';
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
      <path d={path} fill="currentColor" />
    </svg>
  );
}

function Bar({ oran, paused }: { oran: number; paused: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => ref.current?.style.setProperty('--oran', String(oran)), [oran]);
  return (
    <div
      ref={ref}
      className={paused ? 'makine-cubuk makine-cubuk-durgun' : 'makine-cubuk'}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.floor(oran * 100)}
    >
      <span />
    </div>
  );
}

export function MachineEntry({ snapshot, hidden }: { snapshot: MachineSnapshot; hidden?: boolean }) {
  const services = useServices();
  const [open, setOpen] = useState(false);
  const [halfDone, setHalfDone] = useState<HalfDoneTransfer[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const busyRef = useRef<string | null>(null);
  const entry = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const stripe = useRef<HTMLSpanElement>(null);

  useEffect(() => subscribeThenRead(services, 'yarim-aktarim', 'yarim_aktarimlar', setHalfDone, normalizeHalfDone), [services]);

  const rows: PanelRow[] = useMemo(() => [...snapshotRows(snapshot), ...halfDoneRows(halfDone)], [snapshot, halfDone]);
  const quiet = useQuietLine(snapshot.sessiz, open);
  const hasContent = rows.length > 0 || quiet !== null;
  const ratio = stripeRatio(rows);

  useLayoutEffect(() => stripe.current?.style.setProperty('--oran', String(ratio)), [ratio, hasContent]);
  useEffect(() => {
    if (open && (!hasContent || hidden)) setOpen(false);
  }, [open, hasContent, hidden]);

  // placed under the entry, kept inside the window, following its size
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const at = entry.current?.getBoundingClientRect();
      const box = panel.current;
      if (!at || !box) return;
      const width = Math.min(WIDTH, window.innerWidth - 2 * MARGIN);
      const left = Math.max(MARGIN, Math.min(at.left, window.innerWidth - MARGIN - width));
      box.style.setProperty('--sol', `${left}px`);
      box.style.setProperty('--ust', `${at.bottom + GAP}px`);
      box.style.setProperty('--genislik', `${width}px`);
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open]);

  const press = async (row: PanelRow, b: PanelButton) => {
    if (busyRef.current !== null) return;
    const key = `${row.anahtar}/${b.anahtar}`;
    busyRef.current = key;
    setBusy(key);
    try {
      for (const call of b.cagrilar) await services.invoke(call.komut, call.args);
    } catch {
      // the next snapshot shows what really happened
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
  };

  if (!hasContent) return null;
  return (
    <>
      <button ref={entry} type="button" className="vv-ghost makine-giris" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {translate('toolbar.machine')}
        <span ref={stripe} className="makine-serit" aria-hidden="true" />
      </button>
      {open && !hidden && (
        <Floating className="makine-panel-yeri" onKapat={() => setOpen(false)}>
          <div ref={panel} className="makine-panel" role="dialog" aria-label={translate('toolbar.machine')}>
            <ul className="makine-satirlar">
              {rows.map((row) => (
                <li key={row.anahtar} className="makine-satir">
                  <div className="makine-satir-ust">
                    <span className="makine-ad">{row.ad}</span>
                    {row.sag && <span className="makine-sag">{row.sag}</span>}
                  </div>
                  <Bar oran={row.oran} paused={row.duraklatildi} />
                  <div className="makine-satir-alt">
                    <span className="makine-sayi">{row.sayi}</span>
                    <span className="makine-dugmeler">
                      {row.dugmeler.map((b) => {
                        const key = `${row.anahtar}/${b.anahtar}`;
                        return b.ikon ? (
                          <button
                            key={b.anahtar}
                            type="button"
                            className="ikon-dugme"
                            aria-label={b.etiket}
                            title={b.etiket}
                            disabled={busy === key}
                            data-dugme={b.anahtar}
                            onClick={() => press(row, b)}
                          >
                            <ButtonIcon ikon={b.ikon} />
                          </button>
                        ) : (
                          <Button
                            key={b.anahtar}
                            variant="ghost"
                            disabled={busy === key}
                            data-dugme={b.anahtar}
                            onClick={() => press(row, b)}
                          >
                            {b.etiket}
                          </Button>
                        );
                      })}
                    </span>
                  </div>
                </li>
              ))}
            </ul>
            {quiet && <p className="makine-sessiz">{translate(quiet === 'suruyor' ? 'makine.sessiz_suruyor' : 'makine.sessiz_tamam')}</p>}
          </div>
        </Floating>
      )}
    </>
  );
}
