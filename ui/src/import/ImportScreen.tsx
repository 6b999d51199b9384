import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, normalizeError } from '../bridge/errors';
import { runQuietly } from '../bridge/flow';
import { useServices, type PageServices } from '../bridge/services';
import { formatNumber, formatSpan, translate } from '../i18n/i18n';
import { Slot } from '../app/slots';
import { Dialog } from '../layers/Dialog';
import { chooseFolder } from '../transfer/folders';
import { formatBytes, type AktarimKoku } from '../transfer/quickCopy';
import { QUICK_COPY_EVENT } from '../transfer/QuickCopyStrip';
import { sourceChecker } from '../transfer/SourceCheckDialog';
import { TransferSummary } from '../transfer/TransferSummary';
import { cx } from '../widgets/cx';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import {
  cardCount,
  cardState,
  cardTitle,
  chosenFiles,
  droppedCards,
  importCount,
  isPermissionError,
  newBytes,
  NOT_ANSWERING_KEY,
  progressBytes,
  progressRatio,
  readCards,
  transferRoots,
  type Card,
} from './cards';
import { pictureUrl } from './picture';
import { importRun, stopRunningTransfer, type RunState } from './run';
import { droppedChoice, droppedFolder, droppedSource } from './dropped';
import { canBrowse, isAndroid, isPhone, Limiter, phoneMarker, SOURCE_POLL_MS, SourcePoller, type SourceRow } from './sources';

/** At most four pictures are asked for at once (phones make theirs on request). */
const pictures = new Limiter(4);

export function useRunState(): RunState {
  const [state, setState] = useState(importRun.current());
  useEffect(() => importRun.subscribe(setState), []);
  return state;
}

function sourceKindKey(row: SourceRow): string {
  if (isPhone(row)) return isAndroid(row) ? 'import.tur.android' : 'import.tur.telefon';
  if (!row.bagli) return 'import.tur.takili_degil';
  if (row.acilis) return 'import.tur.baslangic';
  return row.tur === 'kart' ? 'import.tur.kart' : 'import.tur.disk';
}

/** The words of a source whose volume stopped answering. */
const notAnswering = (row: Pick<SourceRow, 'ad' | 'yol'>) => translate(NOT_ANSWERING_KEY, { kart: row.ad || row.yol });

function sourceDetail(row: SourceRow): string | null {
  if (row.bagli && row.yanit_vermiyor) return notAnswering(row);
  const marker = phoneMarker(row.yol);
  if (marker) return translate(`import.telefon.${marker}`, { name: row.ad });
  if (!row.bagli) return translate('import.kaynak.takili_degil');
  if (isPhone(row)) return row.video > 0 ? translate('import.kaynak.video', { count: row.video }) : null;
  const free = row.kapasite > 0 ? translate('import.kaynak.bos', { size: formatBytes(row.bos) }) : null;
  if (row.tur === 'kart' && row.video > 0)
    return `${translate('import.kaynak.video', { count: row.video })} · ${formatBytes(row.video_bayt)}`;
  return free;
}

function SourceList({ rows, chosen, onChoose }: { rows: SourceRow[]; chosen: string | null; onChoose(row: SourceRow): void }) {
  return (
    <ul className="iceaktar-kaynaklar" aria-label={translate('import.kaynaklar')}>
      {rows.map((row) => {
        const detail = sourceDetail(row);
        const marker = phoneMarker(row.yol);
        return (
          <li
            key={row.yol}
            data-yol={row.yol}
            className={cx(
              'iceaktar-kaynak',
              !row.bagli && 'kaynak-kopuk',
              marker && `kaynak-${marker}`,
              row.yanit_vermiyor && 'kaynak-yanitsiz',
            )}
          >
            <button type="button" aria-current={chosen === row.yol || undefined} disabled={!canBrowse(row)} onClick={() => onChoose(row)}>
              <span className="kaynak-ad">{row.ad || row.yol}</span>
              <span className="kaynak-tur soluk">{translate(sourceKindKey(row))}</span>
              {detail && <span className={cx('kaynak-ipucu', (marker || row.yanit_vermiyor) && 'kaynak-uyari')}>{detail}</span>}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

/** The card's picture: the import cover of a file, or the phone's own thumbnail. */
function CardPicture({ card, services }: { card: Card; services: PageServices }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    const phone = card.yol.startsWith('iphone:');
    const source = phone ? card.yol : card.kapak;
    if (!source || card.okunamadi) return;
    pictures
      .run(() =>
        phone
          ? services.invoke<unknown>('link_telefon_kare', { yol: source })
          : services.invoke<unknown>('iceaktar_kapak', { yol: source }),
      )
      .then(
        (path) => alive && typeof path === 'string' && setSrc(pictureUrl(path)),
        () => {},
      );
    return () => {
      alive = false;
    };
  }, [card.yol, card.kapak, card.okunamadi, services]);
  return <div className="iceaktar-kapak">{src ? <img src={src} alt="" /> : null}</div>;
}

function CardView({
  card,
  camera,
  selected,
  onToggle,
  onOpen,
  services,
}: {
  card: Card;
  camera?: string;
  selected: boolean;
  onToggle(): void;
  onOpen(): void;
  services: PageServices;
}) {
  const { name, chain } = cardTitle(card);
  return (
    <li data-kart={card.yol} className={cx('iceaktar-kart', selected && 'secili', card.okunamadi && 'okunamadi')}>
      <CardPicture card={card} services={services} />
      <label className="kart-sec">
        <input type="checkbox" checked={selected} onChange={onToggle} aria-label={translate('import.kart.sec', { name })} />
      </label>
      <div className="kart-bilgi">
        {card.klasor ? (
          <button type="button" className="kart-ad vv-bag" onClick={onOpen}>
            {name}
            {chain.length > 0 && <span className="kart-zincir soluk">{chain.map((c) => ` › ${c}`).join('')}</span>}
          </button>
        ) : (
          <span className="kart-ad">{name}</span>
        )}
        {camera && <span className="kart-kamera">{camera}</span>}
        {card.okunamadi ? (
          <span className="hata-metni">{translate('import.kart.okunamadi')}</span>
        ) : (
          <>
            <span className="kart-sayi">
              {[
                card.klasor
                  ? translate('import.kart.video', { count: cardCount(card) })
                  : card.sure_ms !== null
                    ? translate('import.kart.sure', { s: formatNumber(Math.round(card.sure_ms / 1000)) })
                    : null,
                ...cardState(card).map((part) => translate(part.key, part.count !== undefined ? { count: part.count } : undefined)),
              ]
                .filter(Boolean)
                .join(' · ')}
            </span>
            <span className="kart-bayt soluk">
              {formatBytes(card.bayt)}
              {card.ilk > 0 ? ` · ${formatSpan(card.ilk / 1000, card.son / 1000)}` : ''}
              {card.alt > 0 ? ` · ${translate('import.kart.alt', { count: card.alt })}` : ''}
            </span>
            {card.alinan > 0 && card.hedef && (
              <span className="kart-hedef soluk" title={card.hedef}>
                {translate('import.kart.hedef', { path: card.hedef })}
              </span>
            )}
          </>
        )}
      </div>
    </li>
  );
}

function ProgressRows({ state }: { state: RunState }) {
  const [lock, setLock] = useState<string | null>(null);
  const services = useServices();
  useEffect(
    () =>
      services.dinle('telefon-kilit', (payload) => {
        const name = payload && typeof payload === 'object' ? (payload as { cihaz?: unknown }).cihaz : null;
        setLock(typeof name === 'string' && name !== '' ? name : null);
      }),
    [services],
  );
  return (
    <section className="iceaktar-ilerleme" aria-label={translate('import.ilerleme')}>
      {lock && (
        <p className="bilgi-seridi telefon-kilit" role="status">
          {translate('import.telefon_kilit', { name: lock })}
        </p>
      )}
      {state.queue?.hal === 'sirada' && <p className="soluk">{translate('import.queue.waiting')}</p>}
      {state.hedefte && state.hedefte.zaten > 0 && (
        <p className="soluk">{translate('import.hedefte', { count: state.hedefte.zaten, total: state.hedefte.toplam })}</p>
      )}
      {state.rows.length === 0 && <p className="soluk">{translate('import.basliyor')}</p>}
      <ul>
        {state.rows.map((row) => (
          <li key={row.kaynak} data-ilerleme={row.kaynak} className="ilerleme-satiri">
            <span className="ilerleme-ad">{row.kaynak.split('/').filter(Boolean).at(-1) ?? row.kaynak}</span>
            <progress max={1000} value={Math.round(progressRatio(row) * 1000)} aria-label={row.kaynak} />
            <span className="ilerleme-metin soluk">
              {translate('import.ilerleme.dosya', { done: formatNumber(row.done), count: row.total })}
              {progressBytes(row) ? ` · ${formatBytes(progressBytes(row)!.done)} / ${formatBytes(progressBytes(row)!.total)}` : ''}
            </span>
          </li>
        ))}
      </ul>
      <Button variant="ghost" onClick={() => runQuietly(() => stopRunningTransfer(services))}>
        {translate('import.durdur')}
      </Button>
    </section>
  );
}

type Place = { source: SourceRow; trail: { path: string; name: string }[]; dropped?: boolean };

/** The import screen: sources on the left, what is on the chosen one on the right. */
export function ImportScreen({ onKapat, onRelist, dropped }: { onKapat(): void; onRelist(): void; dropped?: string[] }) {
  const services = useServices();
  const run = useRunState();
  const [sources, setSources] = useState<SourceRow[] | null>(null);
  // files dropped on the window: their folder is shown with them chosen
  const droppedAt = dropped ? droppedFolder(dropped) : null;
  const [place, setPlace] = useState<Place | null>(() =>
    droppedAt ? { source: droppedSource(droppedAt), trail: [{ path: droppedAt, name: droppedSource(droppedAt).ad }], dropped: true } : null,
  );
  const preChosen = useRef(dropped && droppedAt ? droppedChoice(dropped) : null);
  const [cards, setCards] = useState<Card[] | null>(null);
  const [cameras, setCameras] = useState<Map<string, string>>(new Map());
  const [browseError, setBrowseError] = useState<string | null>(null);
  // The open folder's volume answered that it does not answer.
  const [silentAnswer, setSilentAnswer] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const close = useRef(onKapat);
  close.current = onKapat;

  useEffect(() => {
    const poller = new SourcePoller(services, {
      onRows: setSources,
      active: () => document.visibilityState === 'visible' && document.hasFocus(),
    });
    poller.start();
    const back = () => poller.ask();
    window.addEventListener('focus', back);
    // A half-done transfer's list changes when its card is back and the copy
    // resumes, or ends: the window is often not focused then (the user is at
    // the card reader), so the list would keep showing the card as unplugged.
    const stops = ['yarim-aktarim', 'aktarim-surdu'].map((event) => services.dinle(event, back));
    return () => {
      window.removeEventListener('focus', back);
      stops.forEach((stop) => stop());
      poller.stop();
    };
  }, [services]);

  const folder = place ? place.trail.at(-1)!.path : null;
  const browse = useCallback(
    (path: string, quiet = false) => {
      let alive = true;
      // A quiet look (asking again whether a silent card answers) keeps the words shown until it answers.
      if (!quiet) {
        setCards(null);
        setBrowseError(null);
        setSilentAnswer(null);
        setChosen(new Set());
      }
      services.invoke<unknown>('browse_path', { path }).then(
        (raw) => {
          if (!alive) return;
          setSilentAnswer(null);
          setBrowseError(null);
          const got = readCards(raw);
          setCards(got);
          if (preChosen.current) {
            const wanted = preChosen.current;
            preChosen.current = null;
            setChosen(new Set(droppedCards(got, wanted)));
          }
          const folders = got.filter((c) => c.klasor && !c.okunamadi).map((c) => c.yol);
          if (folders.length > 0 && !path.startsWith('iphone:'))
            services.invoke<unknown>('folder_cameras', { paths: folders }).then(
              (pairs) =>
                alive &&
                Array.isArray(pairs) &&
                setCameras(new Map(pairs.filter((p) => Array.isArray(p) && p.length === 2).map((p) => [String(p[0]), String(p[1])]))),
              () => {},
            );
        },
        (error) => {
          if (!alive) return;
          if (normalizeError(error).key === NOT_ANSWERING_KEY) {
            setCards(null);
            setSilentAnswer(errorMessage(error));
            return;
          }
          setSilentAnswer(null);
          const text = typeof error === 'string' ? error : String(error);
          setBrowseError(isPermissionError(text) ? translate('import.izin') : `${translate('import.gozat_hata')} ${text}`);
        },
      );
      return () => {
        alive = false;
      };
    },
    [services],
  );
  // A source whose row says it stopped answering is not looked at: its folder
  // is read once the row says it answers again.
  const chosenRow = place && !place.dropped ? sources?.find((s) => s.yol === place.source.yol) : undefined;
  const rowSilent = chosenRow?.yanit_vermiyor === true;
  useEffect(() => (folder && !rowSilent ? browse(folder) : undefined), [folder, browse, rowSilent]);
  // A card that answered that it does not answer is asked again now and then
  // (it answers at once while it still does not).
  useEffect(() => {
    if (!folder || rowSilent || silentAnswer === null) return undefined;
    let stop: (() => void) | undefined;
    const timer = setInterval(() => {
      stop?.();
      stop = browse(folder, true);
    }, SOURCE_POLL_MS);
    return () => {
      clearInterval(timer);
      stop?.();
    };
  }, [folder, browse, rowSilent, silentAnswer]);
  const silent = rowSilent ? notAnswering(chosenRow!) : silentAnswer;

  // The chosen source went away: back to the list.
  useEffect(() => {
    if (place && !place.dropped && sources && !sources.some((s) => s.yol === place.source.yol && canBrowse(s))) setPlace(null);
  }, [sources, place]);

  const phone = folder?.startsWith('iphone:') ?? false;
  // Chosen folders are listed down to their files once an action is pressed.
  const [listing, setListing] = useState(false);
  const chosenRoots = async (): Promise<AktarimKoku[] | null> => {
    if (!folder || listing) return null;
    if (chosen.size === 0) return transferRoots(folder, []);
    setListing(true);
    try {
      const files = await chosenFiles(
        async (path) => readCards(await services.invoke<unknown>('browse_path', { path })),
        cards ?? [],
        chosen,
      );
      if (files.length > 0) return transferRoots(folder, files);
      setBrowseError(translate('import.video_yok'));
    } catch (error) {
      setBrowseError(`${translate('import.gozat_hata')} ${errorMessage(error)}`);
    } finally {
      setListing(false);
    }
    return null;
  };

  const offload = async (thenImport: boolean) => {
    if (importRun.busy()) return;
    const roots = await chosenRoots();
    if (!roots) return;
    let hedef: string | null;
    try {
      hedef = await chooseFolder(services, translate('import.hedef_sec'));
    } catch (error) {
      setBrowseError(errorMessage(error));
      return;
    }
    if (!hedef) return;
    await importRun.offload(services, sourceChecker, roots, hedef, thenImport);
  };

  const runImport = async () => {
    if (importRun.busy()) return;
    const roots = await chosenRoots();
    if (roots) await importRun.importBatch(services, roots, importCount(roots, cards ?? []), () => close.current());
  };

  const quickCopy = async () => {
    const roots = await chosenRoots();
    if (roots) window.dispatchEvent(new CustomEvent(QUICK_COPY_EVENT, { detail: roots }));
  };

  // The grid shows what the finished run added.
  const finished = run.hal === 'bitti';
  useEffect(() => {
    if (finished) onRelist();
  }, [finished, onRelist]);

  const finish = () => {
    importRun.clear();
    if (folder) browse(folder);
  };

  const busy = run.hal === 'calisiyor';
  const noCards = !cards || cards.length === 0 || listing;
  return (
    <Dialog onKapat={onKapat} baslikId="iceaktar-baslik" sinif="iceaktar">
      <DialogHeader id="iceaktar-baslik" title={translate('import.baslik')} onClose={onKapat} />
      <div className="iceaktar-govde">
        {sources === null ? (
          <p className="soluk">{translate('common.loading')}</p>
        ) : (
          <SourceList
            rows={sources}
            chosen={place?.source.yol ?? null}
            onChoose={(row) => setPlace({ source: row, trail: [{ path: row.yol, name: row.ad || row.yol }] })}
          />
        )}
        <div className="iceaktar-sag">
          {run.hal === 'bitti' ? (
            <section data-sonuc={run.komut ?? ''} className="iceaktar-sonuc">
              {run.hata ? (
                <ErrorLine>{run.hata}</ErrorLine>
              ) : (
                <>
                  <TransferSummary komut={run.komut ?? 'import_batch'} sonuc={run.sonuc} hedef={run.hedef} />
                  {run.komut !== 'offload_apply' && <Slot name="iceaktar.ozet" onRelist={onRelist} />}
                </>
              )}
              <Button variant="primary" onClick={finish}>
                {translate('import.tamam')}
              </Button>
            </section>
          ) : busy ? (
            <ProgressRows state={run} />
          ) : !place ? (
            <p className="soluk iceaktar-bos">{translate('import.kaynak_sec')}</p>
          ) : (
            <>
              <nav className="iceaktar-yol" aria-label={translate('import.konum')}>
                {place.trail.map((step, i) => (
                  <span key={step.path}>
                    {i > 0 && ' › '}
                    {i < place.trail.length - 1 ? (
                      <button type="button" className="vv-bag" onClick={() => setPlace({ ...place, trail: place.trail.slice(0, i + 1) })}>
                        {step.name}
                      </button>
                    ) : (
                      <span>{step.name}</span>
                    )}
                  </span>
                ))}
              </nav>
              {silent ? (
                <p className="iceaktar-yanitsiz kaynak-uyari" role="status">
                  {silent}
                </p>
              ) : browseError ? (
                <div className="iceaktar-hata">
                  <ErrorLine>{browseError}</ErrorLine>
                  <Button onClick={() => folder && browse(folder)}>{translate('import.tekrar')}</Button>
                </div>
              ) : cards === null ? (
                <p className="soluk">{translate('common.loading')}</p>
              ) : cards.length === 0 ? (
                <p className="soluk">{translate('import.video_yok')}</p>
              ) : (
                <ul className="iceaktar-kartlar">
                  {cards.map((card) => (
                    <CardView
                      key={card.yol}
                      card={card}
                      camera={cameras.get(card.yol)}
                      selected={chosen.has(card.yol)}
                      services={services}
                      onToggle={() =>
                        setChosen((s) => {
                          const next = new Set(s);
                          if (next.has(card.yol)) next.delete(card.yol);
                          else next.add(card.yol);
                          return next;
                        })
                      }
                      onOpen={() => setPlace({ ...place, trail: [...place.trail, { path: card.yol, name: cardTitle(card).name }] })}
                    />
                  ))}
                </ul>
              )}
              {!silent && (
                <footer className="iceaktar-eylemler">
                  <span className="soluk">
                    {chosen.size > 0 ? translate('import.secili', { count: chosen.size }) : translate('import.hepsi')}
                    {cards && cards.length > 0 ? ` · ${translate('import.yeni_bayt', { size: formatBytes(newBytes(cards, chosen)) })}` : ''}
                  </span>
                  {!phone && (
                    <Button variant="ghost" disabled={noCards} onClick={quickCopy}>
                      {translate('import.hizli_kopya')}
                    </Button>
                  )}
                  {!phone && (
                    <Button data-eylem="ice-aktar" disabled={noCards} onClick={runImport}>
                      {translate('import.ice_aktar')}
                    </Button>
                  )}
                  <Button data-eylem="diske-al" disabled={noCards} onClick={() => offload(false)}>
                    {translate('import.diske_al')}
                  </Button>
                  <Button data-eylem="diske-al-ve-aktar" variant="primary" disabled={noCards} onClick={() => offload(true)}>
                    {translate('import.diske_al_ve_aktar')}
                  </Button>
                </footer>
              )}
            </>
          )}
        </div>
      </div>
    </Dialog>
  );
}
