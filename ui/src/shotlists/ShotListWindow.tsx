import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type FormEvent } from 'react';
import type { ClipRow } from '../app/library';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { fileUrl as fileUrlOf } from '../bridge/transport';
import { CardPicture } from '../cards/CardPicture';
import { sheetCell, usableSheet } from '../cards/cardMedia';
import { translate } from '../i18n/i18n';
import { cx } from '../widgets/cx';
import { Button, DialogHeader } from '../widgets/widgets';
import { useDropTick } from '../culling/dropTick';
import {
  CLIPS_DRAG_TYPE,
  SHOT_TEMPLATES,
  SLOT_DRAG_TYPE,
  dropMessages,
  isShotTemplate,
  newListRequest,
  normalizeShotLists,
  readDraggedIds,
  type ShotList,
  type ShotListSlot,
} from './shotLists';
import './shotlists.css';

/** The window event that opens the shot-list window. */
export const SHOT_LISTS_EVENT = 'corvak:cekim-ac';
export const openShotLists = () => window.dispatchEvent(new CustomEvent(SHOT_LISTS_EVENT));

/** Only the first cell of a frame sheet, for a clip that has no cover. */
function SheetStill({ row }: { row: ClipRow }) {
  const ref = useRef<HTMLImageElement>(null);
  const sheet = usableSheet(row);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !sheet) return;
    const cell = sheetCell(sheet, 0, null);
    el.style.setProperty('--tarama-sutun', String(cell.columns));
    el.style.setProperty('--tarama-satir', String(cell.rows));
    el.style.setProperty('--tarama-x', String(cell.column));
    el.style.setProperty('--tarama-y', String(cell.row));
  });
  if (!sheet) return <span className="kart-resim" aria-hidden="true" />;
  return (
    <span className="kart-resim" aria-hidden="true">
      <span className="kart-tarama">
        <img ref={ref} className="kart-tarama-atlas" src={fileUrlOf(sheet.path)} alt="" draggable={false} />
      </span>
    </span>
  );
}

function SlotPicture({ slot }: { slot: ShotListSlot }) {
  if (!slot.klip || slot.file_id === null) return <span className="kart-resim kutucuk-resim-bos" aria-hidden="true" />;
  const row: ClipRow = { id: slot.file_id, ...slot.klip };
  return slot.klip.thumb_path ? <CardPicture row={row} hover={null} /> : <SheetStill row={row} />;
}

/** A text that is stored when the field loses focus or Enter is pressed, and put back by Escape. */
function NameField({ value, label, onStore }: { value: string; label: string; onStore(text: string): void }) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const store = () => {
    if (draft !== value) onStore(draft);
  };
  return (
    <input
      className="cekim-ad"
      aria-label={label}
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={store}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          store();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          setDraft(value);
        }
      }}
    />
  );
}

const carries = (event: DragEvent, type: string) => Array.from(event.dataTransfer.types).includes(type);

interface SlotProps {
  slot: ShotListSlot;
  canPlace: boolean;
  onDropClips(slot: ShotListSlot, ids: number[]): void;
  onMoveSlot(id: number, sira: number): void;
  onPlace(slot: ShotListSlot): void;
  onRun(command: string, args: object): void;
}

function SlotRow({ slot, canPlace, onDropClips, onMoveSlot, onPlace, onRun }: SlotProps) {
  const [over, setOver] = useState(false);
  const accepts = (event: DragEvent) => carries(event, CLIPS_DRAG_TYPE) || carries(event, SLOT_DRAG_TYPE);
  return (
    <li
      className={cx('kutucuk', over && 'kutucuk-hedef', slot.klip && 'kutucuk-dolu')}
      data-kutucuk={slot.id}
      data-hedef=""
      draggable
      onDragStart={(event) => {
        if ((event.target as Element).closest?.('input')) return;
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData(SLOT_DRAG_TYPE, String(slot.id));
      }}
      onDragOver={(event) => {
        if (!accepts(event)) return;
        event.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(event) => {
        setOver(false);
        if (!accepts(event)) return;
        event.preventDefault();
        const clips = event.dataTransfer.getData(CLIPS_DRAG_TYPE);
        if (clips) return onDropClips(slot, readDraggedIds(clips));
        const moved = Number(event.dataTransfer.getData(SLOT_DRAG_TYPE));
        if (Number.isInteger(moved) && moved > 0 && moved !== slot.id) onMoveSlot(moved, slot.sira);
      }}
    >
      <span className="kutucuk-sira">{slot.sira}</span>
      <span className="kutucuk-resim">
        <SlotPicture slot={slot} />
      </span>
      <span className="kutucuk-govde">
        <NameField
          value={slot.ad}
          label={translate('cekim.kutucuk_adi')}
          onStore={(ad) => onRun('kutucuk_adlandir', { id: slot.id, ad })}
        />
        <span className={cx('kutucuk-klip', !slot.klip && 'soluk')}>{slot.klip ? slot.klip.ad : translate('cekim.bos_kutucuk')}</span>
      </span>
      <span className="kutucuk-dugmeler">
        <Button variant="ghost" disabledReason={canPlace ? undefined : translate('cekim.klip_yok')} onClick={() => onPlace(slot)}>
          {translate('cekim.buraya_koy')}
        </Button>
        {slot.klip && (
          <Button variant="ghost" onClick={() => onRun('kutucuktan_cikar', { kutucuk: slot.id })}>
            {translate('cekim.bosalt')}
          </Button>
        )}
        <Button variant="ghost" onClick={() => onRun('kutucuk_sil', { id: slot.id })}>
          {translate('cekim.kutucuk_sil')}
        </Button>
      </span>
    </li>
  );
}

/**
 * The shot-list window beside the grid: lists made from templates, their
 * slots, and clips put into them by dropping cards or from the cursor.
 */
export function ShotListWindow({ onKapat, targets }: { onKapat(): void; targets(): number[] }) {
  const services = useServices();
  useDropTick();
  const [lists, setLists] = useState<ShotList[] | null>(null);
  const [activeId, setActiveId] = useState<number | null>(null);
  const [template, setTemplate] = useState('');
  const [newSlot, setNewSlot] = useState('');
  const [messages, setMessages] = useState<{ text: string[]; error: boolean } | null>(null);

  const load = useCallback(
    () =>
      services.invoke<unknown>('cekim_listeleri').then(
        (answer) => {
          const read = normalizeShotLists(answer);
          setLists(read);
          setActiveId((id) => (read.some((l) => l.id === id) ? id : (read[0]?.id ?? null)));
        },
        (error) => setMessages({ text: [errorText(error)], error: true }),
      ),
    [services],
  );
  useEffect(() => {
    load();
    return services.dinle('katalog-tablolar-degisti', () => load());
  }, [services, load]);

  /** Runs one command, then reads the lists again; a failure is shown in the window. */
  const run = useCallback(
    async <T,>(command: string, args: object): Promise<T | undefined> => {
      try {
        const answer = await services.invoke<T>(command, args);
        setMessages(null);
        return answer;
      } catch (error) {
        setMessages({ text: [errorText(error)], error: true });
        return undefined;
      } finally {
        await load();
      }
    },
    [services, load],
  );

  const create = async () => {
    const id = await run<number>('cekim_listesi_olustur', newListRequest(isShotTemplate(template) ? template : null));
    if (typeof id === 'number') setActiveId(id);
  };

  const dropClips = async (slot: ShotListSlot, ids: number[]) => {
    if (ids.length === 0) return;
    if (ids.length === 1) {
      await run('kutucuga_koy', { kutucuk: slot.id, id: ids[0] });
      return;
    }
    const answer = await run<unknown>('kutucuklara_koy', { kutucuk: slot.id, ids });
    const lines = dropMessages(answer);
    if (lines.length > 0) setMessages({ text: lines, error: false });
  };

  const addSlot = (event: FormEvent, liste: number) => {
    event.preventDefault();
    run('kutucuk_ekle', { liste, ad: newSlot }).then(() => setNewSlot(''));
  };

  const active = lists?.find((l) => l.id === activeId) ?? null;
  const canPlace = targets().length > 0;
  return (
    <aside className="cekim-penceresi" aria-labelledby="cekim-baslik">
      <DialogHeader id="cekim-baslik" title={translate('cekim.title')} onClose={onKapat} />
      <div className="cekim-yeni">
        <label>
          <span className="gorunmez">{translate('cekim.sablon_sec')}</span>
          <select
            aria-label={translate('cekim.sablon_sec')}
            value={template}
            onChange={(e) => setTemplate(e.target.value)}
            // a letter picks a template here; it must not reach the grid, where R rejects a clip
            onKeyDown={(e) => e.stopPropagation()}
          >
            <option value="">{translate('cekim.bos')}</option>
            {SHOT_TEMPLATES.map((t) => (
              <option key={t} value={t}>
                {translate(`cekim.sablon.${t}`)}
              </option>
            ))}
          </select>
        </label>
        <Button variant="primary" onClick={create}>
          {translate('cekim.olustur')}
        </Button>
      </div>
      {lists === null ? (
        <p className="soluk">{translate('common.loading')}</p>
      ) : lists.length === 0 ? (
        <p className="soluk">{translate('cekim.liste_yok')}</p>
      ) : (
        <ul className="cekim-listeler" aria-label={translate('cekim.listeler')}>
          {lists.map((l) => (
            <li key={l.id}>
              <Button
                variant="ghost"
                className={cx('kova', l.id === activeId && 'kova-etkin')}
                ariaPressed={l.id === activeId}
                onClick={() => setActiveId(l.id)}
              >
                {l.ad}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {active && (
        <section className="cekim-liste" aria-label={active.ad}>
          <div className="cekim-liste-bas">
            <NameField
              value={active.ad}
              label={translate('cekim.liste_adi')}
              onStore={(ad) => run('cekim_listesi_adlandir', { id: active.id, ad })}
            />
            <Button variant="ghost" onClick={() => run('cekim_listesi_sil', { id: active.id })}>
              {translate('cekim.liste_sil')}
            </Button>
          </div>
          <ol className="cekim-kutucuklar">
            {active.kutucuklar.map((slot) => (
              <SlotRow
                key={slot.id}
                slot={slot}
                canPlace={canPlace}
                onDropClips={dropClips}
                onMoveSlot={(id, sira) => run('kutucuk_tasi', { id, sira })}
                onPlace={(s) => dropClips(s, targets())}
                onRun={(command, args) => run(command, args)}
              />
            ))}
          </ol>
          <form className="cekim-kutucuk-ekle" onSubmit={(e) => addSlot(e, active.id)}>
            <input aria-label={translate('cekim.kutucuk_adi')} value={newSlot} onChange={(e) => setNewSlot(e.target.value)} />
            <Button type="submit">{translate('cekim.kutucuk_ekle')}</Button>
          </form>
        </section>
      )}
      {messages && (
        <p className={cx('cekim-mesaj', messages.error && 'hata-metni')} role={messages.error ? 'alert' : 'status'}>
          {messages.text.map((line) => (
            <span key={line}>{line}</span>
          ))}
        </p>
      )}
    </aside>
  );
}
