import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { cx } from '../widgets/cx';
import { lutRendererFailed, lut_store } from './lut';
import { create_lut_renderer } from './lutRenderer';

interface Props {
  video: HTMLVideoElement | null;
  gorunur: boolean;
  className: string;
  acikSinifi: string;
}

type FrameVideo = HTMLVideoElement & {
  requestVideoFrameCallback?(cb: () => void): number;
  cancelVideoFrameCallback?(handle: number): void;
};

/** A canvas over the video that redraws each frame through the chosen cube. */
export function LutCanvas({ video, gorunur, className, acikSinifi }: Props) {
  const { kup, acik } = useSyncExternalStore(lut_store.subscribe, lut_store.get);
  const ref = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(false);
  const active = acik && kup !== null && video !== null;

  useEffect(() => {
    const canvas = ref.current;
    if (!active || !canvas || !video || !kup) return;
    const renderer = create_lut_renderer(canvas, kup);
    if (!renderer) {
      lutRendererFailed();
      return;
    }
    const v = video as FrameVideo;
    let stopped = false;
    let frameHandle: number | null = null;
    let animation: number | null = null;
    const draw = () => {
      if (stopped) return;
      const result = renderer.ciz(v);
      if (result === 'cizildi') setDrawn(true);
      else if (result === 'hata') {
        stop();
        setDrawn(false);
        lutRendererFailed();
      }
    };
    const perFrame = typeof v.requestVideoFrameCallback === 'function';
    const onPresented = () => {
      draw();
      if (!stopped) frameHandle = v.requestVideoFrameCallback!(onPresented);
    };
    const whilePlaying = () => {
      draw();
      if (!stopped && !v.paused) animation = requestAnimationFrame(whilePlaying);
    };
    const nextFrame = () => {
      if (animation !== null) cancelAnimationFrame(animation);
      animation = requestAnimationFrame(() => {
        animation = null;
        draw();
      });
    };
    const hide = () => setDrawn(false);
    const onPlay = () => {
      if (animation !== null) cancelAnimationFrame(animation);
      animation = requestAnimationFrame(whilePlaying);
    };
    if (perFrame) frameHandle = v.requestVideoFrameCallback!(onPresented);
    else {
      v.addEventListener('play', onPlay);
      v.addEventListener('seeked', nextFrame);
      v.addEventListener('loadeddata', nextFrame);
    }
    v.addEventListener('emptied', hide);
    v.addEventListener('loadstart', hide);
    draw();
    if (!perFrame && !v.paused) onPlay();
    function stop() {
      stopped = true;
      if (frameHandle !== null) v.cancelVideoFrameCallback?.(frameHandle);
      if (animation !== null) cancelAnimationFrame(animation);
      v.removeEventListener('play', onPlay);
      v.removeEventListener('seeked', nextFrame);
      v.removeEventListener('loadeddata', nextFrame);
      v.removeEventListener('emptied', hide);
      v.removeEventListener('loadstart', hide);
    }
    return () => {
      stop();
      renderer.birak();
      setDrawn(false);
    };
  }, [active, video, kup]);

  if (!active) return null;
  return <canvas ref={ref} className={cx(className, drawn && gorunur && acikSinifi)} aria-hidden="true" data-lut="acik" />;
}

/**
 * The cross-origin rule: while a cube is loaded every video is loaded with
 * crossorigin="anonymous"; a change of that reloads it where it was.
 */
export function useCrossOriginRule(video: HTMLVideoElement | null) {
  const { kup } = useSyncExternalStore(lut_store.subscribe, lut_store.get);
  const wanted = kup !== null;
  const seen = useRef<{ video: HTMLVideoElement; wanted: boolean } | null>(null);
  useEffect(() => {
    if (!video) return;
    const before = seen.current;
    seen.current = { video, wanted };
    const had = video.hasAttribute('crossorigin');
    if (wanted) video.setAttribute('crossorigin', 'anonymous');
    else video.removeAttribute('crossorigin');
    // React may have set the attribute already: what counts is the change since the last load
    const changed = before && before.video === video ? before.wanted !== wanted : had !== wanted;
    if (!changed || (!video.currentSrc && !video.getAttribute('src'))) return;
    const at = video.currentTime;
    const wasPlaying = !video.paused;
    const back = () => {
      video.removeEventListener('loadedmetadata', back);
      video.currentTime = at;
      if (wasPlaying) video.play().catch(() => {});
    };
    video.addEventListener('loadedmetadata', back);
    video.load();
  }, [video, wanted]);
  return wanted;
}
