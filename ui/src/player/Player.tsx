import './player.css';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { ClipRow } from '../app/library';
import { useServices } from '../bridge/services';
import { mediaUrl } from '../bridge/transport';
import { translate } from '../i18n/i18n';
import { ipucu } from '../layers/Tooltip';
import { isTextField } from '../keys/router';
import { RangeStrip } from '../link/RangeStrip';
import { TranscriptPanel } from '../speech/TranscriptPanel';
import { cx } from '../widgets/cx';
import { isHeavy } from './copyRequester';
import { FrameModel, saveFrame } from './frameModel';
import { showFrame, stepFrom, stepOrigin } from './frames';
import { lut_store, toggleLut } from './lut';
import { LutCanvas, useCrossOriginRule } from './LutCanvas';
import { NativeSession, nativeWanted, type Surface } from './nativePlayer';
import { playerHub } from './hub';
import { usePlaybackMeasures } from '../olcum/pageMeasures';
import { scrubEnabled, scrub_audio } from './scrub';
import { LevelMeter, SoundIcons, SoundWaveform, Span } from './SoundViews';
import { clipTime, defectMarks, speech_ranges_from_trace, useDefects, useSoundTrace } from './soundTrace';

export interface PlayerProps {
  row: ClipRow;
  yuzey: Surface;
  /** Paths of the clips before and after this one in the list. */
  neighbours: string[];
  /** Whether the player takes the frame keys (the Space view does). */
  keys: boolean;
  /** Speech starts in milliseconds, when the clip has a transcript. */
  speechStarts?: number[];
}

type Reason = 'agir' | 'takilma' | 'bozuk';

let nativeSetting: Promise<boolean> | null = null;
function readNativeSetting(invoke: (c: string, a: object) => Promise<unknown>): Promise<boolean> {
  nativeSetting ??= invoke('get_setting', { key: 'oynatici.yerel' }).then(nativeWanted, () => true);
  return nativeSetting;
}
/** Test hook: forget the setting read. */
export const forgetNativeSetting = () => {
  nativeSetting = null;
};

/** Plays one clip in the page: its file, its preview copy or the native player, with its time line. */
export function Player({ row, yuzey, neighbours, keys, speechStarts }: PlayerProps) {
  const services = useServices();
  const hub = playerHub(services);
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);
  const [source, setSource] = useState<{ path: string; kopya: boolean } | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(Number(row.duration_ms ?? 0) / 1000 || 0);
  const [paused, setPaused] = useState(true);
  const [native, setNative] = useState<NativeSession | null>(null);
  const [nativeReady, setNativeReady] = useState(false);
  const [spoken, setSpoken] = useState<number[]>([]);
  const lut = useSyncExternalStore(lut_store.subscribe, lut_store.get);
  usePlaybackMeasures(video, yuzey, nativeReady);
  const frames = useMemo(() => new FrameModel(services), [services]);
  const chosen = useRef<number | null>(null);
  // whether the user wants it playing: a new source starts playing unless the user paused
  const wantPlay = useRef(true);
  const asked = useRef(new Set<Reason | 'bozuk-agir'>());
  const trace = useSoundTrace(services, row.id);
  const defects = useDefects(services, row.id);
  const muted = useCallback(() => video?.muted ?? false, [video]);
  const scrub = scrub_audio(services, row.id, scrubEnabled(trace), muted);
  useCrossOriginRule(video);

  const heavy = isHeavy(row);
  // the catalogue's "copy first": the web view cannot play the file itself well
  const copyFirst = heavy || row.oynatma === 'kopya_once';
  const path = typeof row.path === 'string' ? row.path : '';

  const ask = useCallback(
    (reason: Reason) => {
      const requester = hub.requester;
      const key = reason === 'bozuk' && heavy ? 'bozuk-agir' : reason;
      if (asked.current.has(key)) return;
      asked.current.add(key);
      if (reason === 'agir') {
        setWaiting(true);
        requester.kopyaIste(row.id, {});
      } else if (reason === 'takilma') requester.kopyaIste(row.id, { sessiz: true, erteleEkrandayken: true });
      else if (heavy) {
        setWaiting(true);
        requester.kopyaIste(row.id, { yenile: true });
      } else requester.kopyaIste(row.id, { sessiz: true, yenile: true, erteleEkrandayken: true });
    },
    [hub, row.id, heavy],
  );

  // The clip shown: what plays first, and who the requester hands copies to.
  useEffect(() => {
    asked.current = new Set();
    chosen.current = null;
    setMessage(null);
    setWaiting(false);
    setTime(0);
    setDuration(Number(row.duration_ms ?? 0) / 1000 || 0);
    const stored = typeof row.proxy_path === 'string' && row.proxy_path !== '' ? row.proxy_path : null;
    hub.shown = {
      id: row.id,
      play: (copy) => {
        setWaiting(false);
        setSource((s) => (s?.path === copy ? s : { path: copy, kopya: true }));
      },
      report: (error) => {
        setWaiting(false);
        setMessage(error);
      },
    };
    hub.requester.ekrandakiDegisti(row.id);
    const online = row.offline !== true && row.kayip !== true && row.erisilemiyor !== true;
    if (copyFirst && stored) setSource({ path: stored, kopya: true });
    else if (copyFirst && online && !hub.silentErrors.has(row.id)) {
      setSource(null);
      ask('agir');
    } else setSource(path ? { path, kopya: false } : null);
    if (stored && !stored.includes('-v3')) hub.requester.kopyaIste(row.id, { sessiz: true, erteleEkrandayken: true });
    const id = row.id;
    return () => {
      hub.requester.kopyaIptal(id);
      if (hub.shown?.id === id) hub.shown = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [row.id]);

  // The native player, unless the setting chose the web video.
  useEffect(() => {
    let live = true;
    let session: NativeSession | null = null;
    setNative(null);
    setNativeReady(false);
    if (!path) return;
    readNativeSetting((c, a) => services.invoke(c, a)).then((wanted) => {
      if (!live || !wanted) return;
      session = new NativeSession(services, yuzey, {
        fallback: () => live && setNative(null),
        ready: (sure) => {
          if (!live) return;
          setNativeReady(true);
          if (sure > 0) setDuration(sure);
          if (yuzey === 'Lenvor') session?.send('yerel_komut', { tur: 'oynat' }).catch(() => {});
        },
        time: (an, playing) => {
          if (!live) return;
          setTime(an);
          setPaused(!playing);
        },
        muted: () => false,
        loop: () => true,
        fill: () => false,
        lut: () => (lut_store.get().acik ? lut_store.get().kup : null),
        attentive: () => document.visibilityState === 'visible' && document.hasFocus(),
      });
      setNative(session);
      session.open(path, neighbours);
    });
    return () => {
      live = false;
      session?.close();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [services, row.id, path, yuzey]);

  useEffect(() => native?.sendLut(), [native, nativeReady, lut.kup, lut.acik]);

  // The web video's source record, for frame positions.
  useEffect(() => {
    if (!source) return;
    frames.setSource(mediaUrl(source.path), row, source.kopya ? source.path : null);
  }, [frames, source, row]);

  const seek = useCallback(
    (t: number) => {
      scrub.birak();
      const to = Math.max(0, duration > 0 ? Math.min(duration, t) : t);
      chosen.current = null;
      if (native) native.send('yerel_komut', { tur: 'ara', deger: to }).catch(() => {});
      else if (video) video.currentTime = to;
      setTime(to);
    },
    [scrub, duration, native, video],
  );

  const now = useCallback(() => (native ? native.position() : (video?.currentTime ?? time)), [native, video, time]);

  const step = useCallback(
    (k: number, unit: 'kare' | 'saniye') => {
      if (native && unit === 'kare') {
        native.send('yerel_komut', { tur: 'kare', deger: k < 0 ? -1 : 1 }).catch(() => {});
        return;
      }
      const v = video;
      const record = frames.record;
      if (!v || !record) return;
      wantPlay.current = false;
      v.pause();
      const origin = stepOrigin(v.currentTime, chosen.current ?? v.currentTime, record.fps);
      const to = stepFrom(record, origin, k, unit, duration > 0 ? duration : undefined);
      chosen.current = to;
      v.currentTime = to;
      setTime(to);
      void frames.position(to);
    },
    [native, video, frames, duration],
  );

  const grab = useCallback(() => {
    const record = frames.record;
    const current = now();
    const moment = chosen.current ?? (record ? showFrame(record, current) : current);
    void saveFrame(services, row.id, moment);
  }, [frames, now, services, row.id]);

  const togglePlay = useCallback(() => {
    if (native) {
      native.send('yerel_komut', { tur: paused ? 'oynat' : 'duraklat' }).catch(() => {});
      setPaused(!paused);
    } else if (video) {
      wantPlay.current = video.paused;
      if (video.paused) video.play().catch(() => {});
      else video.pause();
    }
  }, [native, video, paused]);

  useEffect(() => {
    if (!keys) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey || isTextField(document.activeElement)) return;
      const key = event.key;
      let handled = true;
      if (key === 'ArrowLeft' || key === 'ArrowRight') step(key === 'ArrowLeft' ? -1 : 1, event.shiftKey ? 'saniye' : 'kare');
      else if (key.toLowerCase() === 'p' && !event.repeat) grab();
      else if (key.toLowerCase() === 'l' && !event.repeat && lut_store.get().kup) toggleLut();
      else if (key.toLowerCase() === 'k' && !event.repeat) togglePlay();
      else handled = false;
      if (!handled) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [keys, step, grab, togglePlay]);

  const marks = defectMarks(defects, (tur) => translate(tur === 'bulanik' ? 'space.defo_bulanik' : 'space.defo_sarsinti'));
  const speech = useMemo(() => speech_ranges_from_trace(trace, speechStarts ?? spoken, duration), [trace, speechStarts, spoken, duration]);
  const fraction = (t: number) => (duration > 0 ? Math.min(1, Math.max(0, t / duration)) : 0);
  const line = useRef<HTMLDivElement>(null);
  const timeAt = (clientX: number) => {
    const box = line.current?.getBoundingClientRect();
    if (!box || box.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - box.left) / box.width)) * duration;
  };

  return (
    <div className={cx('sp-oynatici', `sp-${yuzey.toLowerCase()}`)} data-klip={row.id}>
      <div className="sp-resim">
        {native ? (
          <NativeSurface session={native} yuzey={yuzey} ready={nativeReady} />
        ) : (
          source && (
            <video
              key={row.id}
              ref={setVideo}
              className="sp-video"
              src={mediaUrl(source.path)}
              data-kaynak={source.kopya ? 'kopya' : 'orijinal'}
              autoPlay
              loop
              playsInline
              preload="auto"
              crossOrigin={lut.kup ? 'anonymous' : undefined}
              onTimeUpdate={(e) => {
                const t = e.currentTarget.currentTime;
                setTime(t);
                void frames.position(t);
              }}
              onLoadedMetadata={(e) => Number.isFinite(e.currentTarget.duration) && setDuration(e.currentTarget.duration)}
              onCanPlay={(e) => {
                // a source swapped in mid-load (head copy → full copy) does not always start by itself
                if (wantPlay.current && e.currentTarget.paused) e.currentTarget.play().catch(() => {});
              }}
              onPlay={() => setPaused(false)}
              onPause={() => setPaused(true)}
              onError={() => ask('bozuk')}
              onStalled={() => ask('takilma')}
            />
          )
        )}
        {!native && <LutCanvas video={video} gorunur className="sp-lut-tuval" acikSinifi="sp-acik" />}
        {waiting && !message && <p className="sp-bekle">{translate('space.kopya_hazirlaniyor')}</p>}
        {message && (
          <p className="sp-hata" role="alert">
            {message}
          </p>
        )}
      </div>
      <div className="sp-zaman">
        <div
          ref={line}
          className="sp-cizgi"
          role="slider"
          tabIndex={-1}
          aria-label={translate('space.zaman')}
          aria-valuemin={0}
          aria-valuemax={Math.round(duration)}
          aria-valuenow={Math.round(time)}
          aria-valuetext={clipTime(time)}
          onClick={(e) => seek(timeAt(e.clientX))}
          onPointerMove={(e) => {
            if (e.buttons & 1) {
              const t = timeAt(e.clientX);
              scrub.tara(t);
              if (video) video.currentTime = t;
              setTime(t);
            }
          }}
          onPointerUp={() => scrub.birak()}
          onPointerLeave={() => scrub.birak()}
        >
          {speech.map((r, i) => (
            <Span
              key={`k${i}`}
              from={fraction(r.bas)}
              to={fraction(r.son)}
              className={cx('sp-konusma', time >= r.bas && time < r.son && 'sp-simdi')}
            />
          ))}
          {marks.map((m, i) => (
            <Span
              key={`d${i}`}
              from={fraction(m.bas_ms / 1000)}
              to={fraction(m.son_ms / 1000)}
              className={`sp-defo sp-defo-${m.tur}`}
              {...ipucu(m.ipucu, { yalnizGorsel: true })}
              onClick={(e: MouseEvent) => {
                e.stopPropagation();
                seek(m.bas_ms / 1000);
              }}
            />
          ))}
          <Span from={0} to={fraction(time)} className="sp-oynanan" />
        </div>
        {marks.length > 0 && (
          <span className="gorunmez">
            {translate('space.defo_ozet', { list: marks.map((m) => m.ipucu.replace(' · ', ' ')).join(', ') })}
          </span>
        )}
        <SoundWaveform trace={trace} duration={duration} time={time} vertical={false} />
        {keys && duration > 0 && (
          <RangeStrip
            fileId={row.id}
            durationMs={duration * 1000}
            playheadMs={time * 1000}
            nowMs={() => now() * 1000}
            onSeek={(ms) => seek(ms / 1000)}
          />
        )}
      </div>
      <div className="sp-kontrol">
        <button
          type="button"
          className="sp-oynat"
          aria-label={translate(paused ? 'space.oynat' : 'space.duraklat')}
          onMouseDown={(e) => e.preventDefault()}
          onClick={togglePlay}
        >
          {paused ? '▶' : '❚❚'}
        </button>
        <span className="sp-sure">
          {clipTime(time)} / {clipTime(duration)}
        </span>
        <LevelMeter trace={trace} video={native ? null : video} paused={paused} />
        <SoundIcons trace={trace} defects={defects} now={now} seek={seek} />
        {lut.kup && (
          <button
            type="button"
            className={cx('sp-hiz sp-lut', lut.acik && 'sp-lut-acik')}
            aria-pressed={lut.acik}
            aria-label={translate('lut.dugme')}
            {...ipucu(translate('lut.ipucu', { ad: lut.ad ?? '' }), { tus: translate('shortcuts.tus.lut') })}
            onMouseDown={(e) => e.preventDefault()}
            onClick={toggleLut}
          >
            {translate('shortcuts.tus.lut')}
          </button>
        )}
        <button
          type="button"
          className="sp-kare-kaydet"
          onMouseDown={(e) => e.preventDefault()}
          onClick={grab}
          {...ipucu(translate('space.kare_kaydet'), { tus: 'P' })}
        >
          {translate('space.kare_kaydet')}
        </button>
        <span className="sp-ipucu">
          {translate('space.kare_ipucu')}
          {lut.acik && ` ${translate('space.kare_lut_yok')}`}
        </span>
      </div>
      {keys && <TranscriptPanel fileId={row.id} timeMs={time * 1000} seek={(ms) => seek(ms / 1000)} onStarts={setSpoken} />}
    </div>
  );
}

/** Where the native picture shows: a transparent box whose place the player follows. */
function NativeSurface({ session, yuzey, ready }: { session: NativeSession; yuzey: Surface; ready: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const report = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const r = el.getBoundingClientRect();
        const inside = r.right > 0 && r.bottom > 0 && r.left < window.innerWidth && r.top < window.innerHeight;
        const gorunur = r.width > 0 && r.height > 0 && inside && session.usable;
        session.send('yerel_konum', { x: r.left, y: r.top, w: r.width, h: r.height, gorunur, yuzey }).catch(() => {});
        if (!gorunur) session.send('yerel_komut', { tur: 'duraklat' }).catch(() => {});
      });
    };
    report();
    if (ready) requestAnimationFrame(() => requestAnimationFrame(report));
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(report) : null;
    watch?.observe(el);
    window.addEventListener('resize', report);
    window.addEventListener('scroll', report, true);
    return () => {
      cancelAnimationFrame(frame);
      watch?.disconnect();
      window.removeEventListener('resize', report);
      window.removeEventListener('scroll', report, true);
    };
  }, [session, yuzey, ready]);
  // Hidden only when the surface goes, not when it reports again on the
  // player's readiness: a late hide would leave it hidden under the page.
  useEffect(
    () => () => {
      setTimeout(() => {
        if (session.usable) session.send('yerel_konum', { x: 0, y: 0, w: 0, h: 0, gorunur: false, yuzey }).catch(() => {});
      }, 120);
    },
    [session, yuzey],
  );
  return <div ref={ref} className="sp-yerel-yuzey" data-yuzey={yuzey} />;
}
