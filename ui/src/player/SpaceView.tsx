import { useEffect } from 'react';
import { clipName, type ClipRow } from '../app/library';
import { translate } from '../i18n/i18n';
import { isTextField } from '../keys/router';
import { useEscapeLayer } from '../layers/hooks';
import { CloseButton } from '../widgets/widgets';
import { ViewingPriority } from '../sense/viewingPriority';
import { Player } from './Player';
import { ClipInfo } from '../kunye/ClipInfo';

/** The paths of the clips before and after the one at `index`. */
export function neighbourPaths(rows: readonly ClipRow[], index: number): string[] {
  return [rows[index - 1], rows[index + 1]].filter((r): r is ClipRow => !!r && typeof r.path === 'string').map((r) => r.path as string);
}

/** The preview opened with Space on the clip under the cursor. */
export function SpaceView({ rows, index, onKapat }: { rows: readonly ClipRow[]; index: number; onKapat(): void }) {
  const row = rows[index];
  // Escape goes through the layer stack, so a pop-over opened above the view closes first.
  useEscapeLayer(onKapat);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      if (event.key !== ' ' || isTextField(document.activeElement)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!event.repeat) onKapat();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onKapat]);
  if (!row) return null;
  return (
    <section className="space" aria-label={translate('space.baslik', { name: clipName(row) })}>
      <header className="space-baslik">
        <h2>{clipName(row)}</h2>
        <CloseButton onClick={onKapat} />
      </header>
      <Player key={row.id} row={row} yuzey="Space" neighbours={neighbourPaths(rows, index)} keys />
      <ViewingPriority rows={rows} index={index} />
      <ClipInfo row={row} />
    </section>
  );
}
