import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { translate } from '../i18n/i18n';
import { ipucu } from '../layers/Tooltip';
import { cx } from '../widgets/cx';
import {
  clipTime,
  iconSeekTarget,
  meterBars,
  soundEvents,
  trace_samples,
  waveform_columns,
  type DefectRange,
  type SoundTrace,
} from './soundTrace';

/** A span placed over a fraction of the time line, through style variables (no inline style attribute). */
export function Span({
  from,
  to,
  className,
  children,
  ...rest
}: { from: number; to: number; className: string; children?: ReactNode } & Record<string, unknown>) {
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    ref.current?.style.setProperty('--bas', `${(from * 100).toFixed(4)}%`);
    ref.current?.style.setProperty('--gen', `${(Math.max(0, to - from) * 100).toFixed(4)}%`);
  }, [from, to]);
  return (
    <span ref={ref} className={className} {...rest}>
      {children}
    </span>
  );
}

function cssColour(name: string, fallback: string): string {
  const value = typeof getComputedStyle === 'function' ? getComputedStyle(document.documentElement).getPropertyValue(name).trim() : '';
  return value || fallback;
}

/** The waveform strip under the time line: played part brighter, clipping in red. */
export function SoundWaveform({
  trace,
  duration,
  time,
  vertical,
}: {
  trace: SoundTrace | null;
  duration: number;
  time: number;
  vertical: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    watch?.observe(el);
    return () => watch?.disconnect();
  }, []);
  // the colours come from the theme: paint again when it changes
  const [theme, setTheme] = useState(0);
  useEffect(() => {
    const scheme = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: light)') : null;
    const repaint = () => setTheme((n) => n + 1);
    scheme?.addEventListener('change', repaint);
    return () => scheme?.removeEventListener('change', repaint);
  }, []);
  const ratio = typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1;
  const length = Math.round((vertical ? size.h : size.w) * ratio);
  const images = useMemo(() => {
    if (!trace || length <= 0 || typeof document === 'undefined') return null;
    const { columns, gain } = waveform_columns(trace_samples(trace), length, duration);
    const [inner, outer] = vertical ? [18, 58] : [16, 38];
    const across = Math.round((vertical ? size.w : size.h) * ratio);
    const centre = across - ((inner + outer) / 2) * ratio;
    const half = ((outer - inner) / 2) * ratio;
    const text = cssColour('--metin', '#c8ccd3');
    const error = cssColour('--hata', '#f87171');
    const paint = (played: boolean) => {
      const image = document.createElement('canvas');
      image.width = vertical ? across : length;
      image.height = vertical ? length : across;
      const g = image.getContext('2d');
      if (!g) return null;
      const rect = (pos: number, h: number) => (vertical ? g.fillRect(centre - h, pos, 2 * h, 1) : g.fillRect(pos, centre - h, 1, 2 * h));
      g.fillStyle = text;
      g.globalAlpha = 0.18;
      if (vertical) g.fillRect(Math.round(centre), 0, 1, length);
      else g.fillRect(0, Math.round(centre), length, 1);
      columns.forEach((c, i) => {
        const h = Math.min(half, c.peak * gain * half);
        if (h < 0.25) return;
        if (c.clipped) {
          g.fillStyle = error;
          g.globalAlpha = 0.9;
          rect(i, half);
          return;
        }
        g.fillStyle = text;
        g.globalAlpha = played ? 0.26 : 0.15;
        rect(i, h);
        const p = Math.min(half, c.power * gain * half * 1.2);
        if (p < 0.25) return;
        g.globalAlpha = played ? 0.46 : 0.27;
        rect(i, p);
      });
      return image;
    };
    return { later: paint(false), played: paint(true), columns: columns.length };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trace, length, duration, vertical, size.w, size.h, ratio, theme]);

  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const g = c.getContext('2d');
    if (!images || !images.later || !images.played || !g) {
      if (g) g.clearRect(0, 0, c.width, c.height);
      return;
    }
    if (c.width !== images.later.width) c.width = images.later.width;
    if (c.height !== images.later.height) c.height = images.later.height;
    const n = images.columns;
    const cut = duration > 0 ? Math.round(Math.min(n, Math.max(0, (time / duration) * n)) * (length / Math.max(1, n))) : 0;
    g.clearRect(0, 0, c.width, c.height);
    if (vertical) {
      g.drawImage(images.played, 0, 0, c.width, cut, 0, 0, c.width, cut);
      g.drawImage(images.later, 0, cut, c.width, c.height - cut, 0, cut, c.width, c.height - cut);
    } else {
      g.drawImage(images.played, 0, 0, cut, c.height, 0, 0, cut, c.height);
      g.drawImage(images.later, cut, 0, c.width - cut, c.height, cut, 0, c.width - cut, c.height);
    }
  }, [images, time, duration, length, vertical]);

  return (
    <div ref={box} className={cx('sp-dalga', vertical && 'sp-dalga-dikey')} aria-hidden="true">
      <canvas ref={canvas} data-cizili={images ? 'evet' : undefined} />
    </div>
  );
}

/** Twelve bars that follow the envelope while the video plays. */
export function LevelMeter({ trace, video, paused }: { trace: SoundTrace | null; video: HTMLVideoElement | null; paused: boolean }) {
  const [value, setValue] = useState({ lit: 0, clipped: false });
  useEffect(() => {
    if (paused || !trace || !video) {
      setValue({ lit: 0, clipped: false });
      return;
    }
    let frame = requestAnimationFrame(function tick() {
      const next = meterBars(trace, video.currentTime);
      setValue((v) => (v.lit === next.lit && v.clipped === next.clipped ? v : next));
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [trace, video, paused]);
  return (
    <span className="sp-seviye" role="img" aria-label={translate('space.ses_seviyesi')}>
      {Array.from({ length: 12 }, (_, i) => {
        const peakBar = value.clipped && i === 11;
        const lit = !peakBar && i < value.lit;
        return <i key={i} className={cx(peakBar && 'sp-patla', lit && 'sp-yan', lit && i >= 9 && 'sp-tepe') || undefined} />;
      })}
    </span>
  );
}

const ICON_KEYS = { patlama: 'space.ses_patlama', ruzgar: 'space.ses_ruzgar', sessiz: 'space.ses_sessiz', odak: 'space.ses_odak' } as const;

/** One button per kind of sound event (and blur) that seeks to the next one. */
export function SoundIcons({
  trace,
  defects,
  now,
  seek,
}: {
  trace: SoundTrace | null;
  defects: readonly DefectRange[];
  now(): number;
  seek(t: number): void;
}) {
  const kinds = soundEvents(trace, defects);
  if (kinds.length === 0) return null;
  return (
    <span className="sp-ses-simgeler">
      {kinds.map(([kind, entries]) => {
        const times = entries.map((e) => clipTime(e.bas_ms / 1000)).join(', ');
        const seconds = entries.reduce((sum, e) => sum + Math.max(0, e.son_ms - e.bas_ms), 0) / 1000;
        const label =
          kind === 'patlama'
            ? translate(ICON_KEYS[kind], { times })
            : translate(ICON_KEYS[kind], { times, duration: translate('space.saniye', { n: Math.max(1, Math.round(seconds)) }) });
        return (
          <button
            key={kind}
            type="button"
            className={`sp-ses-simge sp-${kind}`}
            aria-label={label}
            {...ipucu(label, { yalnizGorsel: true })}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => seek(iconSeekTarget(entries, now()))}
          >
            <span aria-hidden="true">{ICON_GLYPHS[kind]}</span>
            {kind === 'patlama' && entries.length > 1 && <span className="sp-sayi">{entries.length}</span>}
          </button>
        );
      })}
    </span>
  );
}

const ICON_GLYPHS = { patlama: '⚡', ruzgar: '≋', sessiz: '∅', odak: '◌' } as const;
