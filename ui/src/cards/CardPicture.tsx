import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ClipRow } from '../app/library';
import { fileUrl } from '../bridge/transport';
import { cardCoverPath, clockText, scrubAt, type Scrub } from './cardMedia';
import type { HoverFrames } from './hoverFrames';
import './cards.css';

/** The cover to show: the card cover first, the full cover while that one cannot be loaded. */
function coverChoices(row: ClipRow): string[] {
  const thumb = typeof row.thumb_path === 'string' && row.thumb_path !== '' ? row.thumb_path : null;
  if (!thumb) return [];
  const card = cardCoverPath(thumb);
  return card ? [card, thumb] : [thumb];
}

function fractionOf(event: { clientX: number; currentTarget: Element }): number {
  const box = event.currentTarget.getBoundingClientRect();
  return box.width > 0 ? (event.clientX - box.left) / box.width : 0;
}

/**
 * A card's picture: its cover, scrubbing through its frame sheet or
 * filmstrip under the pointer, and the real frame on top while hovering.
 */
export function CardPicture({ row, hover }: { row: ClipRow; hover: HoverFrames | null }) {
  const choices = coverChoices(row);
  // failures count for one cover path; a load can fail before any effect would run
  const [failure, setFailure] = useState<{ of: unknown; count: number }>({ of: row.thumb_path, count: 0 });
  const failed = failure.of === row.thumb_path ? failure.count : 0;
  const onCoverError = () => setFailure((f) => ({ of: row.thumb_path, count: (f.of === row.thumb_path ? f.count : 0) + 1 }));
  const cover = choices[failed];
  const [scrub, setScrub] = useState<(Scrub & { path: string }) | null>(null);
  const [frame, setFrame] = useState<string | null>(null);
  const [over, setOver] = useState(false);
  const sprite = useRef<HTMLImageElement>(null);

  useLayoutEffect(() => {
    const el = sprite.current;
    if (!el || !scrub) return;
    el.style.setProperty('--tarama-sutun', String(scrub.columns));
    el.style.setProperty('--tarama-satir', String(scrub.rows));
    el.style.setProperty('--tarama-x', String(scrub.column));
    el.style.setProperty('--tarama-y', String(scrub.row));
  }, [scrub]);

  // the hover controller is shared by the grid; only the card under the pointer listens
  useEffect(() => {
    if (!over || !hover) return;
    const stop = hover.listen(setFrame);
    return () => {
      stop();
      setFrame(null);
    };
  }, [over, hover]);

  return (
    <span
      className="kart-resim"
      aria-hidden="true"
      onPointerEnter={(event) => {
        const f = fractionOf(event);
        setOver(true);
        setScrub(scrubAt(row, f));
        hover?.enter(row, f);
      }}
      onPointerMove={(event) => {
        const f = fractionOf(event);
        setScrub(scrubAt(row, f));
        hover?.move(f);
      }}
      onPointerLeave={() => {
        setOver(false);
        setScrub(null);
        hover?.leave();
      }}
    >
      {cover && <img key={cover} className="kart-kapak" src={fileUrl(cover)} alt="" draggable={false} onError={onCoverError} />}
      {scrub && (
        <span className="kart-tarama">
          <img ref={sprite} className={`kart-tarama-${scrub.kind}`} src={fileUrl(scrub.path)} alt="" draggable={false} />
        </span>
      )}
      {frame && <img className="kart-kare" src={frame} alt="" draggable={false} />}
      {scrub && scrub.ms !== null && <span className="kart-zaman">{clockText(scrub.ms)}</span>}
    </span>
  );
}
