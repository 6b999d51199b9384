import { useEffect, useRef, useState } from 'react';
import { clipName, type ClipRow } from '../app/library';
import { useServices, type PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Floating } from '../layers/hooks';
import { DEFAULT_NAV, kapsamaGit, listArguments } from '../nav/navigation';
import { Dialog } from '../layers/Dialog';
import type { SearchCoverage } from '../search/rules';
import { Button, DialogHeader } from '../widgets/widgets';

/** What the similar-clips pop-over offers: the retakes (picture hash) and the similar scenes (meaning). */
export type SimilarSearch = 'dhash' | 'semantik';

/** Whether the similar-scenes search can run: the visual analysis is ready and switched on. */
export async function semanticAvailable(services: PageServices): Promise<boolean> {
  try {
    const names = await services.invoke<unknown>('capabilities');
    return Array.isArray(names) && names.includes('similar_clips');
  } catch {
    return false;
  }
}

/**
 * Why similar scenes cannot run, in the search box's words: the visual
 * analysis switched off, or switched on while its model is not installed.
 */
export async function scenesUnavailableKey(services: PageServices): Promise<string> {
  const coverage = await services.invoke<SearchCoverage | null>('search_coverage').catch(() => null);
  return coverage?.visual?.enabled ? 'similar.scenes_missing' : 'similar.scenes_off';
}

/** The clips the retake scope lists for an anchor, the anchor left out. */
export async function retakesOf(services: PageServices, id: number): Promise<ClipRow[]> {
  const nav = kapsamaGit(DEFAULT_NAV, { tur: 'benzerler', klipId: id });
  const rows = await services.invoke<unknown>('list_videos', listArguments(nav));
  return Array.isArray(rows) ? (rows as ClipRow[]).filter((r) => r && r.id !== id) : [];
}

const SHOWN = 6;

/**
 * The pop-over G opens for a clip: its retakes, and the similar scenes when
 * the visual search is on. The keys are read by the page's key router (1, 2,
 * G, Enter, Escape, ↑ ↓); the entries can be clicked as well.
 */
export function SimilarPopover({
  row,
  semantic,
  onSearch,
  onKapat,
}: {
  row: ClipRow;
  semantic: boolean | null;
  onSearch(kind: SimilarSearch): void;
  onKapat(): void;
}) {
  const services = useServices();
  const [retakes, setRetakes] = useState<ClipRow[] | null>(null);
  const [why, setWhy] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (semantic !== false) return;
    let alive = true;
    scenesUnavailableKey(services).then((key) => alive && setWhy(key));
    return () => {
      alive = false;
    };
  }, [services, semantic]);
  useEffect(() => {
    let alive = true;
    retakesOf(services, row.id).then(
      (got) => alive && setRetakes(got),
      () => alive && setRetakes([]),
    );
    return () => {
      alive = false;
    };
  }, [services, row.id]);
  useEffect(() => {
    const card = document.querySelector('.kart-imlec')?.getBoundingClientRect();
    const el = box.current;
    if (!el) return;
    el.style.setProperty('--sol', `${Math.max(8, Math.min(card?.left ?? 200, window.innerWidth - 340))}px`);
    el.style.setProperty('--ust', `${Math.min(card ? card.bottom + 6 : 120, window.innerHeight - 260)}px`);
  }, []);
  return (
    <Floating onKapat={onKapat} className="benzer-kutu">
      <div ref={box} className="benzer-pop" role="dialog" aria-label={translate('similar.title')} data-klip={row.id}>
        <DialogHeader title={translate('similar.title')} level="h3">
          <span className="soluk">{clipName(row)}</span>
        </DialogHeader>
        <ul className="benzer-liste">
          <li>
            <button type="button" data-arama="dhash" onClick={() => onSearch('dhash')}>
              <kbd>1</kbd> {translate('similar.retakes')}
              <span className="sayi">{retakes === null ? '…' : retakes.length}</span>
            </button>
            {retakes && retakes.length > 0 && (
              <ul className="benzer-adlar">
                {retakes.slice(0, SHOWN).map((r) => (
                  <li key={r.id}>{clipName(r)}</li>
                ))}
                {retakes.length > SHOWN && <li className="soluk">{translate('similar.more', { count: retakes.length - SHOWN })}</li>}
              </ul>
            )}
            {retakes && retakes.length === 0 && <p className="soluk">{translate('similar.no_retakes')}</p>}
          </li>
          <li>
            <button type="button" data-arama="semantik" onClick={() => onSearch('semantik')}>
              <kbd>2</kbd> {translate('similar.scenes')}
            </button>
            {semantic === false && why && <p className="soluk">{translate(why)}</p>}
          </li>
        </ul>
        <p className="soluk benzer-tuslar">{translate('similar.keys')}</p>
      </div>
    </Floating>
  );
}

/** Similar scenes need the visual plugin: says so and leads to the plugins panel. */
export function VisualPluginRequest({ onKapat, onOpenPlugins }: { onKapat(): void; onOpenPlugins(): void }) {
  return (
    <Dialog onKapat={onKapat} baslikId="gorsel-istek-baslik" sinif="onay-modal">
      <DialogHeader id="gorsel-istek-baslik" title={translate('similar.visual_needed_title')} onClose={onKapat} />
      <p>{translate('similar.visual_needed')}</p>
      <footer className="onay-dugmeler">
        <Button onClick={onKapat}>{translate('common.cancel')}</Button>
        <Button
          variant="primary"
          onClick={() => {
            onKapat();
            onOpenPlugins();
          }}
        >
          {translate('similar.open_plugins')}
        </Button>
      </footer>
    </Dialog>
  );
}
