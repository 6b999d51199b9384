import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import type { PageError } from '../bridge/errors';
import { formatNumber, phaseText, translate } from '../i18n/i18n';
import { ErrorRegion } from '../layers/ErrorRegion';
import { ipucu } from '../layers/Tooltip';
import { CARD_SIZES, type CardSize, type GridMode } from '../nav/columns';
import type { NavState, Target } from '../nav/navigation';
import { cx } from '../widgets/cx';
import { Button } from '../widgets/widgets';
import type { Progress } from './App';
import { clipName, type ClipRow, type LibraryStats } from './library';
import { fileStateKey } from '../sources/fileStates';
import { DupesBar, SidebarTools } from '../screens/LibraryTools';
import { CardPicture } from '../cards/CardPicture';
import type { HoverFrames } from '../cards/hoverFrames';
import { useFilmstripPriority, useHoverFrames, useSheetFormatTest } from '../cards/useCardMedia';
import { Shelf } from '../culling/Shelf';
import { FolderEntry } from '../culling/FolderEntry';
import { CatalogMap } from '../map/CatalogMap';
import { Slot } from './slots';
// registers the camera markers of the lenvor view
import '../link/CameraMarkers';
import { ratingOf } from '../culling/clipActions';
import { Stars } from '../cards/Stars';
import { ResultMarks, ResultsEnd, SearchBar, SearchStrip } from '../search/SearchBar';
import type { SearchView } from '../search/useSearch';
import { SavedSearches } from '../search/SavedSearches';
import { CLIPS_DRAG_TYPE, draggedIds } from '../shotlists/shotLists';
import { Player } from '../player/Player';
import { neighbourPaths } from '../player/SpaceView';
import { ViewingPriority } from '../sense/viewingPriority';
import { useGridWindow } from './gridWindow';
import { FilterPanel } from '../filters/FilterPanel';
import { useLenvorOpening, useScrollMeasures } from '../olcum/pageMeasures';
import type { ActiveFilters } from '../filters/panel';
import { clickKeys, type ClickKeys } from './clickSelection';
import { useImportBusy, useTransferFiles } from '../import/ImportHost';
import { offloadCount } from '../import/cards';
import { IndexTable } from '../library/IndexTable';
import { CardFacts } from '../library/CardFacts';

interface Props {
  nav: NavState;
  rows: ClipRow[];
  stats: LibraryStats | null;
  sidebar: Record<string, unknown>;
  /** The `auto_filters` answer for the listing shown. */
  autoFilters?: unknown;
  empty: boolean;
  loading: boolean;
  /** Only the first screen's rows are here: their number is not the listing's. */
  firstScreenOnly?: boolean;
  error: PageError | null;
  view: 'grid' | 'list';
  gridMode: GridMode;
  cardSize: CardSize;
  columns: number;
  progress: Progress | null;
  selection: number[];
  current: ClipRow | undefined;
  onWidth(width: number): void;
  onGo(target: Target): void;
  onCursor(index: number, keys?: ClickKeys): void;
  onCardSize(size: CardSize): void;
  onImport(): void;
  onRelist?(): void;
  /** Narrows the listing to these filter keys and this tag (none when empty). */
  onNarrow?(narrowing: ActiveFilters): void;
  search?: SearchView;
  /** A window that stands beside the grid, such as the shot lists. */
  aside?: ReactNode;
}

export function Library(props: Props) {
  const { nav, empty, view } = props;
  const sidebarKey = [nav.filter, nav.scope, nav.colFilter, nav.tagFilter].join('|');
  const gridKey = `${sidebarKey}|${nav.sorgular.join(' ')}`;
  useSheetFormatTest();
  return (
    <div className="govde">
      <ErrorRegion bolge="sol panel" tazele={sidebarKey}>
        <Sidebar {...props} />
      </ErrorRegion>
      <main className="ana-sutun">
        <ErrorRegion bolge="imza barı" tazele={`${nav.filter}|${nav.scope}|${nav.sorgular.join(' ')}`}>
          <StatusBar {...props} />
        </ErrorRegion>
        {!empty && props.search && <SearchStrip search={props.search} />}
        {!empty && <Toolbar {...props} />}
        {nav.scope === 'broken' && view === 'grid' && <p className="bilgi-seridi">{translate('status.broken')}</p>}
        {nav.scope === 'dupes' && <DupesBar count={props.rows.length} current={props.current?.id} />}
        {empty ? (
          <Welcome onImport={props.onImport} />
        ) : (
          <ErrorRegion bolge="ızgara" tazele={gridKey}>
            {view === 'list' ? <ListView {...props} /> : props.gridMode === 'akis' ? <LenvorView {...props} /> : <Grid {...props} />}
          </ErrorRegion>
        )}
      </main>
      {!empty && <CatalogMap revision={props.stats} current={props.current?.id} onPick={(id) => pickClip(props, id)} />}
      {props.aside}
    </div>
  );
}

/** A point of the map chosen: the cursor goes to that clip when the list shows it. */
function pickClip({ rows, onCursor }: Props, id: number) {
  const at = rows.findIndex((r) => r.id === id);
  if (at >= 0) onCursor(at);
}

interface Bucket {
  target: Target;
  key: string;
  count?: number;
  active: boolean;
}

function Sidebar({ nav, stats, sidebar, autoFilters, empty, onGo, onRelist, onNarrow, search }: Props) {
  const buckets: Bucket[] = [
    { target: { tur: 'sirada' }, key: 'sidebar.queue', count: stats?.sirada, active: nav.scope === 'inbox' && nav.filter === 'sirada' },
    {
      target: { tur: 'tumKlipler' },
      key: 'sidebar.all',
      count: stats?.count,
      active: nav.scope === 'all' && nav.filter === 'all' && nav.colFilter === 0,
    },
    { target: { tur: 'karar', karar: 'maybe' }, key: 'sidebar.maybe', count: stats?.kararsiz, active: nav.filter === 'maybe' },
    { target: { tur: 'karar', karar: 'reject' }, key: 'sidebar.rejected', count: stats?.reddedilen, active: nav.filter === 'reject' },
    {
      target: { tur: 'klasorlenen' },
      key: 'sidebar.foldered',
      count: stats?.klasorlenen,
      active: nav.filter === 'klasorlenen' && nav.colFilter === 0,
    },
    { target: { tur: 'teslim' }, key: 'sidebar.delivered', count: stats?.teslim, active: nav.filter === 'teslim' },
    { target: { tur: 'kopyalar' }, key: 'sidebar.duplicates', active: nav.scope === 'dupes' },
  ];
  const folders = Array.isArray(sidebar.list_collections) ? (sidebar.list_collections as { id?: unknown; label?: unknown }[]) : [];
  return (
    <nav className={cx('sol-panel', empty && 'sol-panel-kapali')} aria-label={translate('sidebar.title')} aria-hidden={empty || undefined}>
      {!empty && (
        <>
          <ul className="kova-listesi">
            {buckets.map((b) => (
              <li key={b.key}>
                <button
                  type="button"
                  className={cx('kova', b.active && 'kova-etkin')}
                  aria-current={b.active || undefined}
                  onClick={() => onGo(b.target)}
                >
                  <span>{translate(b.key)}</span>
                  {b.count !== undefined && <span className="sayi">{formatNumber(b.count)}</span>}
                </button>
              </li>
            ))}
          </ul>
          <Shelf collections={sidebar.list_collections} />
          {folders.length > 0 && (
            <>
              <h3 className="sol-baslik">{translate('sidebar.folders')}</h3>
              <ul className="klasor-listesi">
                {folders.map((f) => {
                  const id = Number(f.id);
                  const shown = nav.colFilter === id;
                  return (
                    <FolderEntry
                      key={id}
                      folder={{ id, label: String(f.label ?? '') }}
                      shown={shown}
                      onShow={() => onGo({ tur: 'klasor', id: shown ? 0 : id })}
                      reload={onRelist ?? (() => {})}
                    />
                  );
                })}
              </ul>
            </>
          )}
          {onNarrow && (
            <FilterPanel answer={autoFilters} active={{ filters: nav.aktifFiltreler, tag: nav.tagFilter }} onChange={onNarrow} />
          )}
          {search && <SavedSearches search={search} />}
          <SidebarTools onRelist={onRelist ?? (() => {})} />
        </>
      )}
    </nav>
  );
}

function StatusBar({ rows, loading, firstScreenOnly, error, empty, progress, search, onRelist }: Props) {
  // A copy's last count stays behind when it stops (a pulled card): shown only while a transfer runs.
  const transferring = useImportBusy();
  const files = useTransferFiles();
  const shown = progress && !(progress.phase.split(':')[0] === 'offload' && !transferring) ? offloadCount(progress, files) : null;
  return (
    <div className="imza-bari" aria-busy={loading || undefined}>
      {!empty && search && <SearchBar search={search} onReload={onRelist ?? (() => {})} />}
      {error ? (
        <span className="hata-metni" role="alert">
          {translate(error.key, error.params)}
        </span>
      ) : (
        !empty && !firstScreenOnly && <span>{translate('common.clip_count', { count: rows.length })}</span>
      )}
      {loading && <span className="soluk">{translate('common.loading')}</span>}
      {shown && shown.done < shown.total && (
        <span className="imza-ilerleme" role="status">
          {phaseText(shown.phase)} · {formatNumber(shown.done)}/{formatNumber(shown.total)}
        </span>
      )}
    </div>
  );
}

function Toolbar({ cardSize, onCardSize, view }: Props) {
  if (view === 'list') return <div className="arac-cubugu" />;
  return (
    <div className="arac-cubugu">
      <div role="group" aria-label={translate('menu.card_size')} className="kart-boyu">
        {CARD_SIZES.map((size) => (
          <Button key={size} variant="ghost" ariaPressed={cardSize === size} onClick={() => onCardSize(size)}>
            {translate(`grid.card_size.${size}`)}
          </Button>
        ))}
      </div>
    </div>
  );
}

function Welcome({ onImport }: { onImport(): void }) {
  return (
    <section className="karsilama" aria-labelledby="karsilama-baslik">
      <h2 id="karsilama-baslik">{translate('welcome.title')}</h2>
      <p>{translate('welcome.body')}</p>
      <Button variant="primary" onClick={onImport}>
        {translate('welcome.import')}
      </Button>
      <p className="soluk">{translate('startup.network_note')}</p>
    </section>
  );
}

function useWidth(onWidth: (w: number) => void) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    onWidth(el.clientWidth);
    const observer = new ResizeObserver(() => onWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [onWidth]);
  return ref;
}

interface CardProps {
  row: ClipRow;
  index: number;
  cursor: boolean;
  selected: boolean;
  hover: HoverFrames | null;
  /** How much the card tells under the name; the lenvor strip's cards tell only the name. */
  size?: CardSize;
  marks?: ReactNode;
  /** The ids a drag of this card carries. */
  dragIds(): number[];
  onCursor(i: number, keys?: ClickKeys): void;
}

function Card({ row, index, cursor, selected, hover, size, marks, dragIds, onCursor }: CardProps) {
  const ref = useRef<HTMLButtonElement>(null);
  const fileState = fileStateKey(row);
  useEffect(() => {
    if (cursor && ref.current && document.activeElement?.classList.contains('kart')) ref.current.focus({ preventScroll: false });
  }, [cursor]);
  return (
    <button
      ref={ref}
      type="button"
      className={cx(
        'kart',
        cursor && 'kart-imlec',
        selected && 'kart-secili',
        row.state && `kart-${row.state}`,
        fileState && 'kart-dosya-yok',
      )}
      aria-current={cursor || undefined}
      aria-pressed={selected}
      tabIndex={cursor ? 0 : -1}
      data-id={row.id}
      draggable
      onDragStart={(event) => {
        event.dataTransfer.effectAllowed = 'copyMove';
        event.dataTransfer.setData(CLIPS_DRAG_TYPE, JSON.stringify(dragIds()));
      }}
      onClick={(event) => onCursor(index, clickKeys(event))}
    >
      <CardPicture row={row} hover={hover} />
      {fileState && <span className="kart-dosya-hali">{translate(fileState)}</span>}
      <span className="kart-ad" {...ipucu(clipName(row), { kesik: true, yalnizGorsel: true })}>
        {clipName(row)}
      </span>
      {size && <CardFacts row={row} size={size} />}
      <Stars value={ratingOf(row)} />
      {marks}
    </button>
  );
}

/** A search's results show why each clip was found, or say that nothing sure was. */
function resultMarks(search: SearchView | undefined, id: number): ReactNode {
  const result = search?.shown ? search.resultOf(id) : undefined;
  return result && search ? <ResultMarks result={result} marked={search.isMarked(id)} wrong={search.isWrong(id)} /> : undefined;
}

function Grid({ rows, nav, columns, cardSize, selection, search, onCursor, onWidth }: Props) {
  const ref = useWidth(onWidth);
  const hover = useHoverFrames();
  const { drawn, above, below } = useGridWindow(ref, rows.length, columns, nav.cursor);
  useScrollMeasures(ref);
  useFilmstripPriority(rows, ref, `${drawn.from}:${drawn.to}`);
  useEffect(() => {
    ref.current?.style.setProperty('--sutun', String(columns));
  }, [columns, ref]);
  return (
    <div ref={ref} className="izgara" role="list" aria-label={translate('grid.label')}>
      {drawn.above > 0 && <div ref={above} className="izgara-bos" aria-hidden="true" />}
      {rows.slice(drawn.from, drawn.to).map((row, at) => (
        <Card
          key={row.id}
          row={row}
          index={drawn.from + at}
          cursor={drawn.from + at === nav.cursor}
          selected={selection.includes(row.id)}
          hover={hover}
          size={cardSize}
          marks={resultMarks(search, row.id)}
          dragIds={() => draggedIds(rows, selection, row.id)}
          onCursor={onCursor}
        />
      ))}
      {drawn.below > 0 && <div ref={below} className="izgara-bos" aria-hidden="true" />}
      {search?.shown && <ResultsEnd search={search} />}
    </div>
  );
}

function LenvorView({ rows, nav, current, selection, onCursor, onWidth }: Props) {
  const ref = useWidth(onWidth);
  useLenvorOpening();
  const hover = useHoverFrames();
  useFilmstripPriority(rows, ref);
  return (
    <div ref={ref} className="lenvor">
      <div className="lenvor-buyuk">
        {current && <span className="kart-ad">{clipName(current)}</span>}
        {current && <Player key={current.id} row={current} yuzey="Lenvor" neighbours={neighbourPaths(rows, nav.cursor)} keys={false} />}
        {current && <ViewingPriority rows={rows} index={nav.cursor} />}
        {current && <Slot name="lenvor.kunye" row={current} />}
      </div>
      <div className="lenvor-serit" role="list">
        {rows.map((row, i) => (
          <Card
            key={row.id}
            row={row}
            index={i}
            cursor={i === nav.cursor}
            selected={selection.includes(row.id)}
            hover={hover}
            dragIds={() => draggedIds(rows, selection, row.id)}
            onCursor={onCursor}
          />
        ))}
      </div>
    </div>
  );
}

function ListView({ rows, nav, selection, onCursor, onRelist }: Props) {
  return <IndexTable rows={rows} cursor={nav.cursor} selection={selection} onCursor={onCursor} onRelist={onRelist} />;
}
