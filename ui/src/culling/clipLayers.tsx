import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { clipName, type ClipRow } from '../app/library';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { hasCommand } from '../keys/router';
import type { NavState, Target } from '../nav/navigation';
import { raiseReport } from '../notices/store';
import { ClipDetailDialog } from '../kunye/ClipDetailPanel';
import { ClipContextMenu, type ContextAt } from './ClipContextMenu';
import { DETAIL_EVENT, ratingOf, SIMILAR_EVENT } from './clipActions';
import { compareStep } from './compare';
import { DuelLayer } from './DuelLayer';
import { semanticAvailable, SimilarPopover, VisualPluginRequest, type SimilarSearch } from './SimilarPopover';
import './clipLayers.css';

/** Opens the copy comparison of a clip's duplicate group (the transfer screens hear it). */
const COPIES_EVENT = 'corvak:kopyalari-karsilastir';

export interface ClipLayersLive {
  rows: readonly ClipRow[];
  selection: readonly number[];
  nav: NavState;
}

export interface ClipLayersHost {
  live(): ClipLayersLive;
  go(target: Target): void;
  /** Moves the cursor to a listed clip; keeps the selection only when asked. */
  point(index: number, keepSelection: boolean): void;
  reload(): unknown;
  openPlugins(): void;
}

type Layer = 'modal' | 'mod' | 'gezinme';

/**
 * The clip layers that float over the library: the card menu, the duel and
 * its candidate, the similar-clips pop-over, the request for the visual
 * plugin and the detail window. `onKey` is asked by the page's key layers,
 * `escape` by its Escape chain.
 */
export function useClipLayers(host: ClipLayersHost) {
  const services = useServices();
  const latest = useRef(host);
  latest.current = host;
  const [menu, setMenu] = useState<ContextAt | null>(null);
  const [candidate, setCandidate] = useState<ClipRow | null>(null);
  const [duel, setDuel] = useState<[ClipRow, ClipRow] | null>(null);
  const [similar, setSimilar] = useState<{ row: ClipRow; semantic: boolean | null } | null>(null);
  const [askVisual, setAskVisual] = useState(false);
  const [detail, setDetail] = useState<ClipRow | null>(null);
  const state = useRef({ candidate, similar });
  state.current = { candidate, similar };

  const current = () => {
    const { rows, nav } = latest.current.live();
    return rows[Math.min(nav.cursor, rows.length - 1)];
  };
  const rowOf = (id: number) =>
    latest.current.live().rows.find((r) => r.id === id) ?? (state.current.candidate?.id === id ? state.current.candidate : undefined);

  const openSimilar = useCallback(
    (row: ClipRow) => {
      setSimilar({ row, semantic: null });
      semanticAvailable(services).then((on) => setSimilar((s) => (s && s.row.id === row.id ? { ...s, semantic: on } : s)));
    },
    [services],
  );

  const search = useCallback((kind: SimilarSearch) => {
    const open = state.current.similar;
    if (!open) return;
    setSimilar(null);
    if (kind === 'dhash') latest.current.go({ tur: 'benzerler', klipId: open.row.id });
    else if (open.semantic) latest.current.go({ tur: 'benzerSahneler', klipId: open.row.id });
    else setAskVisual(true);
  }, []);

  const compare = useCallback(async () => {
    const { selection } = latest.current.live();
    const here = current();
    const step = await compareStep(services, selection, here?.id, state.current.candidate?.id ?? null);
    if (step.kind === 'duel') {
      const a = rowOf(step.ids[0]);
      const b = rowOf(step.ids[1]);
      if (a && b) {
        setCandidate(null);
        setDuel([a, b]);
      }
    } else if (step.kind === 'copies') window.dispatchEvent(new CustomEvent(COPIES_EVENT, { detail: step.id }));
    else if (step.kind === 'not_copies') raiseReport({ eventId: `not-copies-${Date.now()}`, anahtar: 'dupes.not_copies', toast: true });
    else if (step.kind === 'candidate') setCandidate(step.id === null ? null : (rowOf(step.id) ?? null));
  }, [services]);

  const onKey = useCallback(
    (layer: Layer, event: KeyboardEvent): boolean => {
      const key = event.key.toLowerCase();
      const plain = !hasCommand(event) && !event.altKey;
      if (layer === 'modal') {
        if (!state.current.similar) return false;
        event.preventDefault();
        if (event.key === 'Escape') setSimilar(null);
        else if (!plain || event.repeat) return true;
        else if (key === 'g' || event.key === 'Enter') search(state.current.similar.semantic ? 'semantik' : 'dhash');
        else if (event.key === '1') search('dhash');
        else if (event.key === '2') search('semantik');
        else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          const entries = [...document.querySelectorAll<HTMLElement>('.benzer-pop button')];
          const at = entries.indexOf(document.activeElement as HTMLElement);
          entries[event.key === 'ArrowDown' ? Math.min(entries.length - 1, at + 1) : Math.max(0, at - 1)]?.focus();
        }
        return true;
      }
      if (!plain || event.repeat || event.shiftKey) return false;
      const here = current();
      if (!here) return false;
      if (layer === 'gezinme' && key === 'g') {
        event.preventDefault();
        openSimilar(here);
        return true;
      }
      if (layer !== 'mod') return false;
      if (key === 'v') {
        event.preventDefault();
        void compare();
        return true;
      }
      const chosen = state.current.candidate;
      if (event.key === 'Enter' && chosen && chosen.id !== here.id) {
        event.preventDefault();
        setCandidate(null);
        setDuel([chosen, here]);
        return true;
      }
      return false;
    },
    [compare, openSimilar, search],
  );

  const escape = useCallback((): boolean => {
    if (!state.current.candidate) return false;
    setCandidate(null);
    return true;
  }, []);

  // The Clip menu's "show similar" and "details".
  useEffect(() => {
    const onSimilar = (event: Event) => {
      const row = rowOf(Number((event as CustomEvent).detail));
      if (row) openSimilar(row);
    };
    const onDetail = (event: Event) => {
      const row = rowOf(Number((event as CustomEvent).detail));
      if (row) setDetail(row);
    };
    window.addEventListener(SIMILAR_EVENT, onSimilar);
    window.addEventListener(DETAIL_EVENT, onDetail);
    return () => {
      window.removeEventListener(SIMILAR_EVENT, onSimilar);
      window.removeEventListener(DETAIL_EVENT, onDetail);
    };
  }, [openSimilar]);

  // A right click on a card or a list row: the menu acts on the selection when the clip is in it, else on that clip.
  useEffect(() => {
    const onContext = (event: MouseEvent) => {
      const target = (event.target as Element | null)?.closest?.('.kart[data-id], tr[data-id]');
      if (!target) return;
      const id = Number(target.getAttribute('data-id'));
      const { rows, selection } = latest.current.live();
      const index = rows.findIndex((r) => r.id === id);
      if (index < 0) return;
      event.preventDefault();
      const keep = selection.includes(id);
      latest.current.point(index, keep);
      setMenu({ x: event.clientX, y: event.clientY, count: keep ? selection.length : 1, rating: ratingOf(rows[index]) });
    };
    window.addEventListener('contextmenu', onContext);
    return () => window.removeEventListener('contextmenu', onContext);
  }, []);

  const element: ReactNode = (
    <>
      {menu && <ClipContextMenu at={menu} onKapat={() => setMenu(null)} />}
      {candidate && !duel && (
        <div className="duel-aday" role="status" data-id={candidate.id}>
          {translate('duel.candidate', { name: clipName(candidate) })}
        </div>
      )}
      {duel && <DuelLayer pair={duel} onKapat={() => setDuel(null)} onDecided={() => latest.current.reload()} />}
      {similar && <SimilarPopover row={similar.row} semantic={similar.semantic} onSearch={search} onKapat={() => setSimilar(null)} />}
      {askVisual && <VisualPluginRequest onKapat={() => setAskVisual(false)} onOpenPlugins={() => latest.current.openPlugins()} />}
      {detail && <ClipDetailDialog row={detail} onKapat={() => setDetail(null)} />}
    </>
  );
  return { onKey, escape, element };
}
