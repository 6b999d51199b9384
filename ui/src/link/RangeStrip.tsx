import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Button, ErrorLine } from '../widgets/widgets';
import { ClipRangeEditor, markerSeconds, readChapter, readMarkers, type ChapterGroup, type ClipRange } from './clipRanges';
import './ranges.css';

export const CAMERA_MARKERS_EVENT = 'link-kamera-isaret';
/** The key that opens and closes a scene at the playhead (I in the shortcut sheet; M is the Lens view's). */
export const MARK_KEY = 'i';

/** Places an element along the strip through a CSS variable (the page allows no style attributes). */
function useSpan(start: number, end: number, duration: number) {
  const ref = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const d = duration > 0 ? duration : 1;
    ref.current?.style.setProperty('--bas', String(Math.max(0, Math.min(1, start / d))));
    ref.current?.style.setProperty('--boy', String(Math.max(0, Math.min(1, (end - start) / d))));
  }, [start, end, duration]);
  return ref;
}

/**
 * The clip preview's time-line strip: its scenes (marked with the key, ends
 * dragged, named and removed in the scene editor), the camera's highlight
 * markers and the clip's place among its chapters.
 */
export function RangeStrip({
  fileId,
  durationMs,
  playheadMs,
  onSeek,
  nowMs,
}: {
  fileId: number;
  durationMs: number;
  playheadMs: number;
  onSeek?(ms: number): void;
  /** The playhead at the moment of a key press, finer than the last render's. */
  nowMs?(): number;
}) {
  const services = useServices();
  const [ranges, setRanges] = useState<ClipRange[]>([]);
  const [opened, setOpened] = useState<number | null>(null);
  const [markers, setMarkers] = useState<number[]>([]);
  const [chapter, setChapter] = useState<ChapterGroup | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const editor = useMemo(() => new ClipRangeEditor(services, fileId, setRanges), [services, fileId]);
  const playhead = useRef(() => playheadMs);
  playhead.current = nowMs ?? (() => playheadMs);

  const guard = (work: Promise<unknown>) =>
    work.then(
      () => setError(null),
      (e) => setError(errorMessage(e)),
    );

  useEffect(() => {
    void guard(editor.list());
    const readMarkersNow = () =>
      services.invoke<unknown>('link_kamera_isaretleri', { id: fileId }).then(
        (raw) => setMarkers(markerSeconds(readMarkers(raw))),
        () => setMarkers([]),
      );
    void readMarkersNow();
    services.invoke<unknown>('link_parca', { id: fileId }).then(
      (raw) => setChapter(readChapter(raw)),
      () => setChapter(null),
    );
    const stop = services.dinle(CAMERA_MARKERS_EVENT, () => void readMarkersNow());
    return stop;
  }, [editor, services, fileId]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() !== MARK_KEY || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      void guard(editor.mark(playhead.current()).then(() => setOpened(editor.opened)));
      setOpened(editor.opened);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editor]);

  const range = ranges.find((r) => r.id === editing) ?? null;
  return (
    <div className="aralik-seridi" data-aralik-seridi={fileId}>
      {chapter && (
        <p className="soluk aralik-parca">
          {translate('ranges.chapter', { sira: chapter.sira, toplam: chapter.toplam, kayit: chapter.kayit })}
        </p>
      )}
      <div className="aralik-yol" role="group" aria-label={translate('ranges.strip')}>
        {ranges.map((r) => (
          <RangeBar
            key={r.id}
            range={r}
            durationMs={durationMs}
            onMove={(a, b) => void guard(editor.move(r, a, b))}
            onOpen={() => setEditing(r.id)}
          />
        ))}
        {opened !== null && <Span className="aralik-acik" start={opened} end={Math.max(opened, playheadMs)} duration={durationMs} />}
        {markers.map((s, i) => (
          <Marker key={`${s}-${i}`} seconds={s} durationMs={durationMs} onSeek={onSeek} />
        ))}
      </div>
      {range && (
        <SceneEditor
          key={range.id}
          range={range}
          onSave={(t, n) => void guard(editor.details(range, t, n))}
          onRemove={() => void guard(editor.remove(range).then(() => setEditing(null)))}
          onClose={() => setEditing(null)}
        />
      )}
      {error && <ErrorLine>{error}</ErrorLine>}
    </div>
  );
}

function Span({ className, start, end, duration }: { className: string; start: number; end: number; duration: number }) {
  const ref = useSpan(start, end, duration);
  return <div ref={ref} className={`aralik-parca-cubuk ${className}`} />;
}

function Marker({ seconds, durationMs, onSeek }: { seconds: number; durationMs: number; onSeek?(ms: number): void }) {
  const ref = useSpan(seconds * 1000, seconds * 1000, durationMs);
  return (
    <div ref={ref} className="aralik-parca-cubuk kamera-isareti" data-kamera-isaret={seconds}>
      <button
        type="button"
        aria-label={translate('ranges.marker', { seconds: seconds.toFixed(1) })}
        onClick={() => onSeek?.(seconds * 1000)}
      />
    </div>
  );
}

function RangeBar({
  range,
  durationMs,
  onMove,
  onOpen,
}: {
  range: ClipRange;
  durationMs: number;
  onMove(a: number, b: number): void;
  onOpen(): void;
}) {
  const [drag, setDrag] = useState<{ start: number; end: number } | null>(null);
  const shown = drag ?? { start: range.start_ms, end: range.end_ms };
  const ref = useSpan(shown.start, shown.end, durationMs);
  const grab = (which: 'start' | 'end') => (e: ReactPointerEvent<HTMLSpanElement>) => {
    const track = (e.currentTarget.closest('.aralik-yol') as HTMLElement | null)?.getBoundingClientRect();
    if (!track || track.width <= 0) return;
    e.preventDefault();
    e.stopPropagation();
    const msAt = (x: number) => Math.max(0, Math.min(durationMs, ((x - track.left) / track.width) * durationMs));
    let now = { start: range.start_ms, end: range.end_ms };
    const moveTo = (ev: PointerEvent) => {
      if (!Number.isFinite(ev.clientX)) return;
      now = which === 'start' ? { ...now, start: msAt(ev.clientX) } : { ...now, end: msAt(ev.clientX) };
      setDrag(now);
    };
    const drop = () => {
      window.removeEventListener('pointermove', moveTo);
      window.removeEventListener('pointerup', drop);
      setDrag(null);
      onMove(now.start, now.end);
    };
    window.addEventListener('pointermove', moveTo);
    window.addEventListener('pointerup', drop);
  };
  return (
    <div ref={ref} className="aralik-parca-cubuk aralik" data-aralik={range.id}>
      <span className="aralik-uc" data-uc="start" onPointerDown={grab('start')} />
      <button type="button" className="aralik-ad" onClick={onOpen}>
        {range.title?.trim() || translate('ranges.untitled')}
      </button>
      <span className="aralik-uc" data-uc="end" onPointerDown={grab('end')} />
    </div>
  );
}

function SceneEditor({
  range,
  onSave,
  onRemove,
  onClose,
}: {
  range: ClipRange;
  onSave(title: string, note: string): void;
  onRemove(): void;
  onClose(): void;
}) {
  const [title, setTitle] = useState(range.title ?? '');
  const [note, setNote] = useState(range.note ?? '');
  return (
    <form
      className="sahne-duzenle"
      aria-label={translate('ranges.editor')}
      onSubmit={(e) => {
        e.preventDefault();
        onSave(title, note);
      }}
    >
      <label>
        {translate('ranges.title')}
        <input value={title} onChange={(e) => setTitle(e.target.value)} onBlur={() => onSave(title, note)} />
      </label>
      <label>
        {translate('ranges.note')}
        <textarea value={note} onChange={(e) => setNote(e.target.value)} onBlur={() => onSave(title, note)} />
      </label>
      <Button type="submit">{translate('ranges.save')}</Button>
      <Button variant="yikici" onClick={onRemove}>
        {translate('ranges.remove')}
      </Button>
      <Button variant="ghost" onClick={onClose}>
        {translate('ranges.close')}
      </Button>
    </form>
  );
}
