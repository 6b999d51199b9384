import { UpdateBadge } from '../updates/updates';
import { FeedbackButton } from '../help/FeedbackButton';
import { ModelFilesSlot } from '../sense/ModelFilesSlot';
import { selectionAfterClick } from './clickSelection';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { runQuietly, sharedPerMode } from '../bridge/flow';
import { normalizeError, type PageError } from '../bridge/errors';
import { emptySnapshot, normalizeSnapshot, subscribeThenRead, type MachineSnapshot } from '../bridge/machine';
import { followModelSeeding } from '../machine/seeding';
import { useServices } from '../bridge/services';
import { insideApp } from '../bridge/transport';
import { currentLanguage, onLanguageChange, translate } from '../i18n/i18n';
import { buildMenu, handleMenuItem, type MenuActions } from '../keys/menu';
import { createUndoHold, hasCommand, isTextField, registerKeyLayer } from '../keys/router';
import { ShortcutsPanel } from '../keys/ShortcutsPanel';
import { Confirm } from '../layers/Dialog';
import { columnCount, isCardSize, type CardSize, type GridMode } from '../nav/columns';
import { DEFAULT_NAV, kapsamaGit, modeSwitchTarget, type NavState, type Target } from '../nav/navigation';
import { Button } from '../widgets/widgets';
import { MachineEntry } from '../machine/MachinePanel';
import { NoticeArea } from '../notices/NoticeArea';
import { measurements } from '../olcum/instance';
import { lenvorRequested } from '../olcum/pageMeasures';
import { firstScreenCount, LIBRARY_RELOAD_EVENT, LibraryLoader, type ClipRow, type LibraryData } from './library';
import { countMissing, useFileStates } from '../sources/fileStates';
import { Library } from './Library';
import { clearingFromSettings } from './ResetPanel';
import { SettingsDialog } from './Settings';
import { EnabledFeatures, enabledFeatures } from './slots';
import { TransferScreens } from '../screens/TransferScreens';
import { FileUpkeepHost } from '../screens/FileUpkeep';
import { targetsOf, useOrganise } from '../culling/organise';
import { CLIP_ACTION_EVENT, useClipActions } from '../culling/clipActions';
import { useClipLayers } from '../culling/clipLayers';
import { openUndoHistory, runUndo, UNDO_HOLD_MS, UndoButton, UndoHistory, UndoOffer } from '../culling/undo';
import { ExportEndHost, ExportLayer } from '../export/ExportLayer';
import { ImportHost, useImportBusy } from '../import/ImportHost';
import { IncomingGate } from '../import/Incoming';
import { gridRows, useSearch } from '../search/useSearch';
import { SHOT_LISTS_EVENT, ShotListWindow } from '../shotlists/ShotListWindow';
import { PluginsPanel } from '../plugins/PluginsPanel';
import { SpaceView } from '../player/SpaceView';
import { playerHub } from '../player/hub';
import { loadLut } from '../player/lut';
import { SafetyHost } from '../safety/SafetyHost';
import { NoticeReportsHost, useNoticeScreens } from '../safety/noticeScreens';
// registers the recall offer in the import summary
import '../plugins/RecallOffer';

type TextSize = 'sm' | 'md' | 'lg';
type View = 'grid' | 'list';
const TEXT_SIZES: readonly TextSize[] = ['sm', 'md', 'lg'];
const MODE_SWITCH_WAIT_MS = 800;

export interface Progress {
  phase: string;
  done: number;
  total: number;
}

interface Panels {
  settings: boolean;
  shortcuts: boolean;
  export: boolean;
  quit: boolean;
  plugins: boolean;
}
const NO_PANELS: Panels = { settings: false, shortcuts: false, export: false, quit: false, plugins: false };

export function App({ onReady }: { onReady(): void }) {
  const services = useServices();
  const [, setLanguageRevision] = useState(0);
  const [nav, setNavState] = useState<NavState>(DEFAULT_NAV);
  const [selection, setSelection] = useState<number[]>([]);
  const [view, setView] = useState<View>('grid');
  const [gridMode, setGridMode] = useState<GridMode>('izgara');
  const [cardSize, setCardSizeState] = useState<CardSize>('medium');
  const [textSize, setTextSize] = useState<TextSize>('md');
  const [listed, setData] = useState<LibraryData | null>(null);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState<PageError | null>(null);
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  const [sizesRead, setSizesRead] = useState(0);
  const [panels, setPanels] = useState<Panels>(NO_PANELS);
  const [machine, setMachine] = useState<MachineSnapshot>(emptySnapshot);
  const [catalogueVersion, setCatalogueVersion] = useState(0);
  const [columns, setColumns] = useState(4);
  const [gridWidth, setGridWidth] = useState(0);

  // While a search is in force the grid, the keys and the culling act on its shown results.
  const setTerms = useCallback((sorgular: string[]) => {
    setNavState((n) => ({ ...n, sorgular, cursor: 0 }));
    setSelection([]);
  }, []);
  const search = useSearch(services, nav, setTerms);
  const data = useMemo(
    () => (listed && search.shown ? { ...listed, rows: gridRows(search, listed.rows) } : listed),
    [listed, search.shown],
  );
  const searchRef = useRef(search);
  searchRef.current = search;

  // Key handlers and the loader read the newest state through these.
  const [spaceOpen, setSpaceOpen] = useState(false);
  const live = useRef({ nav, selection, view, gridMode, data, panels, columns, spaceOpen });
  live.current = { nav, selection, view, gridMode, data, panels, columns, spaceOpen };

  const setNav = useCallback((next: NavState) => {
    setNavState(next);
    setSelection([]);
  }, []);
  const go = useCallback((target: Target, keepCursor = false) => setNav(kapsamaGit(live.current.nav, target, keepCursor)), [setNav]);
  const open = useCallback((name: keyof Panels, value = true) => setPanels((p) => ({ ...p, [name]: value })), []);
  useNoticeScreens({ go, openPlugins: () => open('plugins') });

  // The shot lists stand beside the grid, so cards can be dragged onto their slots.
  const [shotListsOpen, setShotListsOpen] = useState(false);
  useEffect(() => {
    const on = () => setShotListsOpen(true);
    window.addEventListener(SHOT_LISTS_EVENT, on);
    return () => window.removeEventListener(SHOT_LISTS_EVENT, on);
  }, []);

  const loader = useMemo(
    () =>
      new LibraryLoader(
        services,
        () => ({ nav: live.current.nav, dil: currentLanguage(), searchActive: live.current.nav.sorgular.length > 0 }),
        (next) => {
          // the mode switch reads the new rows before React has drawn them
          live.current.data = next;
          setData(next);
          setListError(null);
          // the first screen's rows are enough to let the start card go
          if (next.firstScreenOnly) measurements.markMilestone('ilk ekran');
          setFirstLoadDone(true);
        },
        setLoading,
        (error) => setListError(normalizeError(error)),
      ),
    [services],
  );

  // Reload whenever the place in the library changes; the first answer lets the start card go.
  // A layout effect, so the listing is asked before the screens' own start-up
  // commands (their effects run first otherwise): the window answers those on
  // its main thread one after another, and the listing would wait behind them.
  const navKey = JSON.stringify({ ...nav, cursor: 0 });
  const requestedKey = useRef<string | null>(null);
  useLayoutEffect(() => {
    // a mode switch has already asked for this place
    if (requestedKey.current === navKey) return;
    requestedKey.current = navKey;
    measurements.markMilestone('katalog sorgusu');
    const firstScreen = firstScreenCount(window.innerWidth, window.innerHeight, live.current.gridMode);
    loader.load({ full: true, silent: false, firstScreen }).then(() => {
      measurements.markMilestone('katalog geldi');
      setFirstLoadDone(true);
    });
  }, [loader, navKey]);
  useEffect(() => loader.listen(), [loader]);

  // Asked right after the listing, for the same reason: the start card waits
  // for these two, and the screens' start-up commands that wait for the
  // catalogue on the window's main thread would hold them back a second or more.
  useLayoutEffect(() => {
    const read = (key: string, apply: (value: unknown) => void) =>
      services
        .invoke('get_setting', { key })
        .then(apply, () => {})
        .finally(() => setSizesRead((n) => n + 1));
    read('ui.cardSize', (value) => {
      if (isCardSize(value)) setCardSizeState(value);
    });
    read('ui.textSize', (value) => {
      if (TEXT_SIZES.includes(value as TextSize)) setTextSize(value as TextSize);
    });
  }, [services]);

  const readyReported = useRef(false);
  useEffect(() => {
    if (readyReported.current || !firstLoadDone || sizesRead < 2) return;
    readyReported.current = true;
    measurements.markMilestone('ayarlar+katalog tamam');
    onReady();
  }, [firstLoadDone, sizesRead, onReady]);

  useEffect(() => {
    document.title = translate('app.name');
  }, []);

  useEffect(
    () =>
      onLanguageChange(() => {
        setLanguageRevision((n) => n + 1);
        document.title = translate('app.name');
        loader.load({ full: true, silent: true });
      }),
    [loader],
  );

  useEffect(() => subscribeThenRead(services, 'makine-durumu', 'makine_durumu', setMachine, normalizeSnapshot), [services]);
  useEffect(() => followModelSeeding(services), [services]);

  useEffect(() => {
    const stop = services.dinle('kapanis-uyarisi', () => open('quit'));
    return stop;
  }, [services, open]);

  // Export reports its own progress inside the export layer.
  const [progress, setProgress] = useState<Progress | null>(null);
  useEffect(
    () =>
      services.dinle('progress', (payload) => {
        const p = payload as Partial<Progress> | null;
        if (!p || typeof p.phase !== 'string' || p.phase.split(':')[0] === 'export') return;
        setProgress({ phase: p.phase, done: Number(p.done) || 0, total: Number(p.total) || 0 });
      }),
    [services],
  );

  useEffect(() => {
    const onHelp = (event: Event) => {
      if ((event as CustomEvent).detail === 'guncelleme') open('settings');
    };
    window.addEventListener('corvak:yardim', onHelp);
    return () => window.removeEventListener('corvak:yardim', onHelp);
  }, [open]);

  useEffect(() => {
    const onReset = () => setCardSizeState('medium');
    window.addEventListener('corvak:duzen-sifirlandi', onReset);
    return () => window.removeEventListener('corvak:duzen-sifirlandi', onReset);
  }, []);

  // A catalogue swap starts the library over; concurrent swaps of the same kind share one reset.
  const swap = useMemo(
    () =>
      sharedPerMode(async ({ klipleriKoru }) => {
        // A clearing started in Settings shows its outcome there.
        const keepSettings = clearingFromSettings();
        setPanels((p) => ({ ...NO_PANELS, settings: p.settings && keepSettings }));
        setCatalogueVersion((v) => v + 1);
        if (!klipleriKoru) setData((d) => (d ? { ...d, rows: [] } : d));
        setNav({ ...DEFAULT_NAV });
        loader.forgetKept();
        await countMissing(services);
        await Promise.all([
          // emptied rows fill from the top again, so the first screen comes first
          loader.load({
            full: true,
            silent: true,
            firstScreen: klipleriKoru ? undefined : firstScreenCount(window.innerWidth, window.innerHeight, live.current.gridMode),
          }),
          ...['list_sources', 'list_saved_searches', 'volume_status', 'analysis_status', 'undo_peek'].map((c) =>
            services.invoke(c).catch(() => null),
          ),
        ]);
      }),
    [services, loader, setNav],
  );
  useEffect(
    () =>
      services.dinle('katalog-degisti', (payload) => {
        const p = (payload ?? {}) as { klipleri_koru?: unknown };
        swap({ klipleriKoru: p.klipleri_koru === true });
      }),
    [services, swap],
  );

  // A reset of decisions, names or folders keeps every clip: the rows, counters and side panels are read again.
  useEffect(() => {
    const onReload = () => {
      loader.forgetKept();
      loader.load({ full: true, silent: true });
    };
    window.addEventListener(LIBRARY_RELOAD_EVENT, onReload);
    return () => window.removeEventListener(LIBRARY_RELOAD_EVENT, onReload);
  }, [loader]);

  // Which built-in features are on decides what the plugin slots draw; re-read when the window gains focus.
  const [features, setFeatures] = useState<ReadonlySet<string>>(() => new Set());
  const readFeatures = useCallback(() => {
    runQuietly(() => services.invoke('capabilities'));
    services.invoke('plugin_catalog').then(
      (answer) => setFeatures(enabledFeatures(answer)),
      () => {},
    );
  }, [services]);
  useEffect(() => {
    readFeatures();
    window.addEventListener('focus', readFeatures);
    return () => window.removeEventListener('focus', readFeatures);
  }, [readFeatures, catalogueVersion]);

  const setCardSize = useCallback(
    (size: CardSize) => {
      setCardSizeState(size);
      runQuietly(() => services.invoke('set_setting', { key: 'ui.cardSize', value: size }));
    },
    [services],
  );

  useEffect(() => {
    // the lenvor strip keeps its own size, small, and never stores it
    setColumns(columnCount(gridWidth || 1000, gridMode === 'akis' ? 'small' : cardSize, gridMode));
  }, [gridWidth, cardSize, gridMode]);

  const stats = data?.stats ?? null;
  const rows: ClipRow[] = useFileStates(services, data?.rows, nav.cursor);
  // A search that finds nothing leaves the library as full as it was; listed
  // clips win over statistics kept from before an import (they are reused for
  // a few seconds while only rows change).
  const empty = listed !== null && listed.rows.length === 0 && (stats ? stats.count === 0 : navKey === JSON.stringify({ ...DEFAULT_NAV }));
  const current = rows[Math.min(nav.cursor, rows.length - 1)];

  // The player's side of the list: rows for the heavy rule, the remembered LUT, and copies
  // nobody looks at any more stopped as the grid's cursor moves on.
  useEffect(() => playerHub(services).setRows(rows), [services, rows]);
  useEffect(() => void loadLut(services), [services]);
  const cursorClip = view === 'grid' && gridMode === 'izgara' ? (current?.id ?? null) : undefined;
  const previousCursorClip = useRef<number | null | undefined>(undefined);
  useEffect(() => {
    const before = previousCursorClip.current;
    previousCursorClip.current = cursorClip;
    if (before === undefined || before === cursorClip) return;
    services.invoke('cancel_proxy', { id: before }).catch(() => {});
  }, [services, cursorClip]);

  const reloadAll = useCallback(() => loader.load({ full: true, silent: true }), [loader]);
  const undo = useCallback(() => {
    runUndo(services, 'undo_last', {}, reloadAll);
  }, [services, reloadAll]);
  const organise = useOrganise(
    () => ({
      rows: live.current.data?.rows ?? [],
      selection: live.current.selection,
      cursor: live.current.nav.cursor,
      collections: live.current.data?.sidebar.list_collections,
    }),
    reloadAll,
  );
  const organiseKey = organise.onKey;
  useClipActions(
    services,
    () => ({ rows: live.current.data?.rows ?? [], selection: live.current.selection, cursor: live.current.nav.cursor }),
    reloadAll,
    {
      decide: (value) => decide(value),
      searchInClip: (row) => searchRef.current.openClipScope(row),
    },
  );
  const clipLayers = useClipLayers({
    live: () => ({ rows: live.current.data?.rows ?? [], selection: live.current.selection, nav: live.current.nav }),
    go: (target) => go(target),
    point: (i, keep) => (setNavState((n) => ({ ...n, cursor: i })), keep || setSelection([])),
    reload: reloadAll,
    openPlugins: () => open('plugins'),
  });
  const clipKey = clipLayers.onKey;

  const relist = useCallback(() => {
    loader.load({ full: true, silent: true });
  }, [loader]);

  const startImport = useCallback(() => window.dispatchEvent(new CustomEvent('corvak:ice-aktar')), []);

  // Waits for the list of the new place (at most 800 ms) before changing the mode.
  const switchMode = useCallback(
    async (to: GridMode) => {
      const state = live.current;
      if (to === 'akis') lenvorRequested();
      const target = modeSwitchTarget(state.nav, to);
      if (!target) {
        setView('grid');
        setGridMode(to);
        return;
      }
      const previousId = state.data?.rows[state.nav.cursor]?.id;
      const next = kapsamaGit(state.nav, target, to === 'akis');
      setNav(next);
      live.current.nav = next;
      requestedKey.current = JSON.stringify({ ...next, cursor: 0 });
      const loaded = loader.load({ full: true, silent: true });
      await Promise.race([loaded, new Promise((r) => setTimeout(r, MODE_SWITCH_WAIT_MS))]);
      const newRows = live.current.data?.rows ?? [];
      if (to === 'akis' && newRows.length === 0) {
        setGridMode('izgara');
        window.dispatchEvent(new CustomEvent('corvak:ozeti-ac'));
        return;
      }
      setView('grid');
      setGridMode(to);
      if (to === 'izgara') {
        const at = newRows.findIndex((r) => r.id === previousId);
        setNavState((n) => ({ ...n, cursor: Math.max(0, at) }));
      }
    },
    [loader, setNav],
  );

  useEffect(() => {
    const onSummary = () => open('export');
    window.addEventListener('corvak:ozeti-ac', onSummary);
    return () => window.removeEventListener('corvak:ozeti-ac', onSummary);
  }, [open]);

  const toggleLenvor = useCallback(() => {
    const state = live.current;
    switchMode(state.view === 'grid' && state.gridMode === 'akis' ? 'izgara' : 'akis');
  }, [switchMode]);

  const decide = useCallback(
    (value: 'maybe' | 'reject' | null) => {
      const state = live.current;
      const list = state.data?.rows ?? [];
      const targets =
        state.selection.length > 0
          ? list.filter((r) => state.selection.includes(r.id))
          : list.slice(state.nav.cursor, state.nav.cursor + 1);
      if (targets.length === 0) return;
      // the same key sets and clears
      const sent = value !== null && targets.every((r) => r.state === value) ? null : value;
      if (value === null && state.selection.length > 0) setSelection([]);
      services.invoke('set_state', { ids: targets.map((r) => r.id), value: sent }).then(
        () => loader.load({ full: false, silent: true }),
        () => {},
      );
    },
    [services, loader],
  );

  const moveCursor = useCallback(
    (to: number) => {
      const state = live.current;
      const count = state.data?.rows.length ?? 0;
      if (count === 0) return;
      if (to > count - 1 && ['klasorlenen', 'maybe', 'reject'].includes(state.nav.filter)) {
        go({ tur: 'sirada' });
        return;
      }
      setNavState((n) => ({ ...n, cursor: Math.max(0, Math.min(count - 1, to)) }));
    },
    [go],
  );

  // The four key layers.
  useEffect(() => {
    const undoHold = createUndoHold({ undo, openHistory: openUndoHistory }, UNDO_HOLD_MS);
    const stops = [
      registerKeyLayer('modal', (event) => {
        if (clipKey('modal', event)) return true;
        const key = event.key.toLowerCase();
        if (hasCommand(event)) {
          const actions: Record<string, () => void> = {
            f: () => {
              const box = document.getElementById('arama-kutusu') as HTMLInputElement | null;
              box?.focus();
              box?.select();
            },
            ',': () => open('settings'),
            o: startImport,
            e: () => open('export'),
            k: () => setPanels((p) => ({ ...p, shortcuts: !p.shortcuts })),
          };
          if (!event.shiftKey) {
            actions['1'] = () => (live.current.gridMode === 'akis' ? switchMode('izgara') : setView('grid'));
            actions['2'] = () => setView('list');
          }
          const action = actions[key];
          if (!action) return false;
          event.preventDefault();
          action();
          return true;
        }
        const focused = document.activeElement;
        if (
          event.key === ' ' &&
          !event.repeat &&
          !event.shiftKey &&
          !event.altKey &&
          (!(focused instanceof HTMLButtonElement) || focused.classList.contains('kart'))
        ) {
          // Space previews the clip under the cursor
          if (!live.current.data?.rows.length) return false;
          event.preventDefault();
          setSpaceOpen((o) => !o);
          return true;
        }
        if (focused instanceof HTMLButtonElement) {
          // Enter on a card names its clip (the decision layer)
          if (event.key === ' ' || (event.key === 'Enter' && !focused.classList.contains('kart'))) return true;
          if (event.key === 'Escape') focused.blur();
        }
        if (event.key !== 'Escape') return false;
        event.preventDefault();
        const state = live.current;
        if (clipLayers.escape()) return true;
        if (state.selection.length > 0) setSelection([]);
        else if (state.nav.scope === 'retake' || state.nav.scope === 'semantic') go({ tur: 'tumKlipler' });
        else document.querySelector<HTMLElement>('.kart-imlec')?.focus();
        return true;
      }),
      registerKeyLayer('mod', (event) => {
        const key = event.key.toLowerCase();
        if (hasCommand(event) && key === 'a') {
          event.preventDefault();
          setSelection((live.current.data?.rows ?? []).map((r) => r.id));
          return true;
        }
        if (hasCommand(event) || event.altKey) return false;
        if (clipKey('mod', event)) return true;
        if (key === 'm' && !event.repeat) {
          event.preventDefault();
          toggleLenvor();
          return true;
        }
        if (key === 'd' && !event.repeat && searchRef.current.active) {
          // D marks the clip under the cursor as a right answer for the query
          const row = live.current.data?.rows[live.current.nav.cursor];
          if (!row) return false;
          event.preventDefault();
          searchRef.current.toggleTruth(row.id);
          return true;
        }
        if (key === 'x' && !event.repeat && searchRef.current.active) {
          // X marks the result under the cursor as wrong for the query
          const row = live.current.data?.rows[live.current.nav.cursor];
          if (!row) return false;
          event.preventDefault();
          searchRef.current.markWrong(row.id);
          return true;
        }
        if (key === 's' && !event.repeat) {
          // S searches inside the clip under the cursor
          const row = live.current.data?.rows[live.current.nav.cursor];
          if (!row) return false;
          event.preventDefault();
          searchRef.current.openClipScope(row);
          document.getElementById('arama-kutusu')?.focus();
          return true;
        }
        return false;
      }),
      registerKeyLayer('gezinme', (event) => {
        if (clipKey('gezinme', event)) return true;
        const state = live.current;
        const step = state.view === 'list' ? 1 : state.columns;
        const c = state.nav.cursor;
        const count = state.data?.rows.length ?? 0;
        if (hasCommand(event)) {
          if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
            event.preventDefault();
            moveCursor(event.key === 'ArrowUp' ? 0 : count - 1);
            return true;
          }
          return false;
        }
        const moves: Record<string, number> = {
          ArrowLeft: c - 1,
          ArrowRight: c + 1,
          ArrowUp: c - step,
          ArrowDown: c + step,
          Home: 0,
          End: count - 1,
          PageUp: c - step * 4,
          PageDown: c + step * 4,
        };
        if (!(event.key in moves)) return false;
        event.preventDefault();
        const to = moves[event.key];
        if (event.shiftKey && event.key.startsWith('Arrow')) {
          const target = state.data?.rows[Math.max(0, Math.min(count - 1, to))];
          const here = state.data?.rows[c];
          if (target && here) setSelection((s) => [...new Set([...s, here.id, target.id])]);
          setNavState((n) => ({ ...n, cursor: Math.max(0, Math.min(count - 1, to)) }));
          return true;
        }
        moveCursor(to);
        return true;
      }),
      registerKeyLayer('karar', (event) => {
        if (undoHold.keydown(event)) return true;
        if (event.repeat || hasCommand(event) || event.altKey) return false;
        if (!live.current.data?.rows.length) return false;
        const key = event.key.toLowerCase();
        const value =
          key === 'f'
            ? 'maybe'
            : key === 'r'
              ? 'reject'
              : (key === '0' && !event.shiftKey) || key === 'o' || key === 'backspace'
                ? null
                : undefined;
        if (value === undefined) return organiseKey(event);
        event.preventDefault();
        decide(value);
        return true;
      }),
    ];
    const onKeyUp = (event: KeyboardEvent) => undoHold.keyup(event);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', undoHold.cancel);
    return () => {
      for (const stop of stops) stop();
      undoHold.cancel();
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', undoHold.cancel);
    };
  }, [undo, open, startImport, switchMode, toggleLenvor, go, decide, moveCursor, organiseKey, clipKey, clipLayers.escape]);

  // The application menu: described to the host, rebuilt on every language switch.
  const menuActions: MenuActions = {
    nativeUndo: () => document.execCommand('undo'),
    undo,
    openSettings: () => open('settings'),
    startImport,
    openExport: () => open('export'),
    askReset: () => window.dispatchEvent(new CustomEvent('corvak:sifirla-sor')),
    clearSelection: () => setSelection([]),
    setView: (v) => (v === 'grid' && live.current.gridMode === 'akis' ? switchMode('izgara') : setView(v)),
    setCardSize,
    openShortcuts: () => open('shortcuts'),
    toggleLenvor,
    clipAction: (action) => window.dispatchEvent(new CustomEvent(CLIP_ACTION_EVENT, { detail: action })),
  };
  const menuRef = useRef(menuActions);
  menuRef.current = menuActions;
  useEffect(() => {
    if (!insideApp()) return;
    const install = () => runQuietly(() => services.invoke('uygulama_menusu', { menu: buildMenu() }));
    install();
    const stopLanguage = onLanguageChange(install);
    const stopEvents = services.dinle('menu-eylemi', (payload) => {
      const id = (payload as { id?: unknown } | null)?.id;
      if (typeof id === 'string') handleMenuItem(id, menuRef.current);
    });
    const onContext = (event: MouseEvent) => {
      if (event.defaultPrevented) return;
      const field = (event.target as Element | null)?.closest?.('textarea, [contenteditable], input') ?? null;
      if (field && isTextField(field)) {
        (field as HTMLElement).focus();
        event.preventDefault();
        runQuietly(() => services.invoke('baglam_menusu_ac', { tur: 'alan' }));
      } else if (String(window.getSelection() ?? '').length > 0) {
        event.preventDefault();
        runQuietly(() => services.invoke('baglam_menusu_ac', { tur: 'secim' }));
      }
    };
    window.addEventListener('contextmenu', onContext);
    return () => {
      stopLanguage();
      stopEvents();
      window.removeEventListener('contextmenu', onContext);
    };
  }, [services]);

  const exportReady = !empty && stats !== null && stats.sirada === 0;
  const importing = useImportBusy();

  return (
    <EnabledFeatures.Provider value={features}>
      <div className={`app text-${textSize}`}>
        <header className="workspace-header">
          <div className="bar-sol">
            <Button variant={empty ? 'primary' : 'secondary'} onClick={startImport}>
              {translate(importing ? 'toolbar.working' : 'toolbar.import')}
            </Button>
            <UndoButton onUndo={undo} revision={data} />
            <ModelFilesSlot />
          </div>
          <div className="bar-sag">
            <div className="mod-secici" role="group" aria-label={translate('mod.baslik')}>
              <Button
                variant="ghost"
                ariaPressed={view === 'grid' && gridMode === 'izgara'}
                onClick={() => (gridMode === 'akis' ? switchMode('izgara') : setView('grid'))}
              >
                {translate('mod.akis')}
              </Button>
              <Button variant="ghost" ariaPressed={view === 'grid' && gridMode === 'akis'} onClick={() => switchMode('akis')}>
                {translate('mod.lenvor')}
              </Button>
              <Button variant="ghost" ariaPressed={view === 'list'} onClick={() => setView('list')}>
                {translate('mod.liste')}
              </Button>
            </div>
            <IncomingGate onRelist={relist} />
            <FeedbackButton />
            <MachineEntry snapshot={machine} hidden={panels.export} />
            <NoticeArea machine={machine} libraryShown={firstLoadDone} onOpenSettings={() => open('settings')} />
            <UpdateBadge />
            <Button variant="ghost" ariaExpanded={panels.plugins} onClick={() => open('plugins')}>
              {translate('toolbar.plugins')}
            </Button>
            <Button variant="ghost" ariaExpanded={panels.settings} onClick={() => open('settings')}>
              {translate('toolbar.settings')}
            </Button>
            <Button
              variant={exportReady ? 'primary' : 'secondary'}
              disabledReason={empty ? translate('toolbar.export_empty') : undefined}
              onClick={() => open('export')}
            >
              {translate('toolbar.export')}
            </Button>
          </div>
        </header>

        <Library
          nav={nav}
          rows={rows}
          stats={stats}
          sidebar={data?.sidebar ?? {}}
          autoFilters={data?.autoFilters}
          empty={empty}
          loading={loading}
          firstScreenOnly={data?.firstScreenOnly === true}
          error={listError}
          view={view}
          gridMode={gridMode}
          cardSize={cardSize}
          columns={columns}
          progress={progress}
          selection={selection}
          current={current}
          onWidth={setGridWidth}
          onGo={go}
          onCursor={(i, keys) => {
            if (keys)
              setSelection(
                selectionAfterClick(
                  (live.current.data?.rows ?? []).map((r) => r.id),
                  live.current.selection,
                  live.current.nav.cursor,
                  i,
                  keys,
                ),
              );
            setNavState((n) => ({ ...n, cursor: i }));
          }}
          onCardSize={setCardSize}
          onImport={startImport}
          onRelist={relist}
          onNarrow={({ filters, tag }) => setNav({ ...live.current.nav, aktifFiltreler: [...filters], tagFilter: tag, cursor: 0 })}
          search={search}
          aside={
            shotListsOpen && (
              <ShotListWindow
                onKapat={() => setShotListsOpen(false)}
                targets={() => targetsOf(live.current.data?.rows ?? [], live.current.selection, live.current.nav.cursor).map((r) => r.id)}
              />
            )
          }
        />

        {spaceOpen && current && (
          <SpaceView rows={rows} index={Math.min(nav.cursor, rows.length - 1)} onKapat={() => setSpaceOpen(false)} />
        )}
        <ImportHost onRelist={relist} />
        <FileUpkeepHost onRelist={relist} />
        <TransferScreens known={rows} onRelist={relist} onShowFilters={(filters) => setNav({ ...DEFAULT_NAV, aktifFiltreler: filters })} />

        {organise.window}
        {clipLayers.element}
        <UndoHistory reload={reloadAll} />
        <UndoOffer reload={reloadAll} />
        {panels.settings && <SettingsDialog onKapat={() => open('settings', false)} catalogueVersion={catalogueVersion} />}
        <ExportEndHost />
        <SafetyHost />
        <NoticeReportsHost />
        {panels.export && <ExportLayer onKapat={() => open('export', false)} onRelist={relist} />}
        {panels.shortcuts && <ShortcutsPanel onKapat={() => open('shortcuts', false)} />}
        {panels.plugins && (
          <PluginsPanel
            onKapat={() => open('plugins', false)}
            onChanged={readFeatures}
            selection={selection}
            onCatalogueChanged={reloadAll}
          />
        )}
        {panels.quit && (
          <Confirm
            baslik={translate('transfer.quit_title')}
            aciklama={translate('transfer.quit_body')}
            onayEtiketi={translate('transfer.quit_confirm')}
            yikici
            onVazgec={() => open('quit', false)}
            onOnay={() => {
              open('quit', false);
              runQuietly(() => services.invoke('aktarima_ragmen_kapat'));
            }}
          />
        )}
      </div>
    </EnabledFeatures.Provider>
  );
}
