import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import { Floating } from '../layers/hooks';
import { translate } from '../i18n/i18n';
import { StarControl } from '../cards/Stars';
import { clipAction } from './clipActions';

/** The card menu's items, in the Clip menu's order, with their separators. */
export const CONTEXT_ITEMS: readonly (readonly [string, string])[][] = [
  [
    ['maybe', 'context.maybe'],
    ['reject', 'context.reject'],
    ['clear', 'menu.clear_decision'],
  ],
  [
    ['search', 'context.search_in_clip'],
    ['similar', 'context.show_similar'],
    ['details', 'context.details'],
  ],
  [
    ['reveal', 'context.reveal'],
    ['copy-path', 'context.copy_path'],
    ['copy-file', 'context.copy_file'],
    ['kutuphaneden-cikar', 'context.kutuphaneden_cikar'],
  ],
];

export interface ContextAt {
  x: number;
  y: number;
  /** How many clips the items act on. */
  count: number;
  rating: number;
}

/** The menu a right click on a card or a list row opens, at the pointer. */
export function ClipContextMenu({ at, onKapat }: { at: ContextAt; onKapat(): void }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    // kept inside the window
    const width = el.offsetWidth || 220;
    const height = el.offsetHeight || 320;
    el.style.setProperty('--sol', `${Math.max(4, Math.min(at.x, window.innerWidth - width - 4))}px`);
    el.style.setProperty('--ust', `${Math.max(4, Math.min(at.y, window.innerHeight - height - 4))}px`);
    el.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [at]);
  const run = (action: string) => {
    onKapat();
    clipAction(action);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    event.stopPropagation();
    const items = [...(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };
  return (
    <Floating onKapat={onKapat} className="baglam-menu-kutu">
      <div ref={box} className="baglam-menu" role="menu" aria-label={translate('context.title', { count: at.count })} onKeyDown={onKey}>
        {at.count > 1 && <p className="baglam-baslik soluk">{translate('context.title', { count: at.count })}</p>}
        {CONTEXT_ITEMS.map((group, g) => (
          <div key={g} className="baglam-grup" role="group">
            {group.map(([action, key]) => (
              <button key={action} type="button" role="menuitem" data-eylem={action} onClick={() => run(action)}>
                {translate(key)}
              </button>
            ))}
          </div>
        ))}
        <div className="baglam-grup baglam-yildiz">
          <span className="soluk">{translate('context.rating')}</span>
          <StarControl value={at.rating} onRate={(n) => run(`rating:${n}`)} />
        </div>
      </div>
    </Floating>
  );
}
