import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { cx } from '../widgets/cx';
import { readCollections, SHELF_SLOTS, shelfSlots, shelfUpdates } from './shelf';
import { useDropTick } from './dropTick';

/**
 * The shelf of the nine collection keys. Dropping one entry on another
 * swaps their keys; a failed swap changes nothing and the shelf is read again.
 */
export function Shelf({ collections }: { collections: unknown }) {
  const services = useServices();
  useDropTick();
  const [own, setOwn] = useState<{ from: unknown; answer: unknown } | null>(null);
  useEffect(() => shelfUpdates.subscribe((answer) => setOwn({ from: collections, answer })), [collections]);
  // the library's list wins once it is newer than the shelf's own reading
  const list = readCollections(own && own.from === collections ? own.answer : collections);
  const slots = shelfSlots(list);
  const [dragged, setDragged] = useState<number | null>(null);
  const reload = () =>
    services.invoke('list_collections').then(
      (answer) => shelfUpdates.publish(answer),
      () => {},
    );
  return (
    <ol className="raf" aria-label={translate('shelf.title')}>
      {SHELF_SLOTS.map((slot) => {
        const c = slots.get(slot);
        return (
          <li
            key={slot}
            className={cx('raf-yuva', !c && 'raf-bos', dragged !== null && c && dragged !== c.id && 'raf-hedef')}
            draggable={c !== undefined}
            data-hedef={c ? '' : undefined}
            onDragStart={(event) => {
              if (!c) return;
              setDragged(c.id);
              event.dataTransfer.effectAllowed = 'move';
              event.dataTransfer.setData('text/plain', String(c.id));
            }}
            onDragEnd={() => setDragged(null)}
            onDragOver={(event) => {
              if (c && dragged !== null && dragged !== c.id) event.preventDefault();
            }}
            onDrop={(event) => {
              event.preventDefault();
              const from = dragged;
              setDragged(null);
              if (!c || from === null || from === c.id) return;
              services
                .invoke('klasor_yuva_takas', { a: from, b: c.id })
                .catch(() => {})
                .finally(reload);
            }}
          >
            <kbd>{slot}</kbd>
            <span className="raf-ad">{c ? c.name : translate('shelf.free')}</span>
          </li>
        );
      })}
    </ol>
  );
}
