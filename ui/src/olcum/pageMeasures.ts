// The usage measures the screens take of themselves: the lenvor view's
// opening and waits, playbacks watched and stalled, and grid scroll frames.
// Each ends in the page's one measurement record, which sends them a minute
// later; whether the logic keeps them is the user's consent.
import { useEffect, type RefObject } from 'react';
import { measurements } from './instance';

/** A scroll frame longer than this is over the budget (two frames at 60 Hz). */
export const SCROLL_FRAME_BUDGET_MS = 33;
/** A scroll burst ends when no scroll event came for this long. */
const SCROLL_QUIET_MS = 150;
/** The lenvor view opens within the mode switch's wait; an older request was given up. */
const STALE_REQUEST_MS = 5000;

interface Sink {
  sample(name: string, ms: number): void;
  count(name: string, by?: number): void;
}

let lenvorAskedAt: number | null = null;

/** The user asked for the lenvor view; its opening time counts from here. */
export function lenvorRequested(now = performance.now()) {
  lenvorAskedAt = now;
}

/**
 * The lenvor view appeared: its opening time, from the request (or from its
 * own mounting when it came without one) to its first painted frame.
 */
export function useLenvorOpening(sink: Sink = measurements) {
  useEffect(() => {
    const mounted = performance.now();
    // a request whose view never came (an empty queue) is not this opening's
    const start = lenvorAskedAt !== null && mounted - lenvorAskedAt < STALE_REQUEST_MS ? lenvorAskedAt : mounted;
    lenvorAskedAt = null;
    let cancelled = false;
    let inner = 0;
    const outer = requestAnimationFrame(() => {
      inner = requestAnimationFrame(() => {
        if (!cancelled) sink.sample('lenvor_acilis_ms', performance.now() - start);
      });
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(outer);
      cancelAnimationFrame(inner);
    };
  }, [sink]);
}

/**
 * Follows one playback of a video element: watched once it first plays;
 * stalled (once) when it waits for data after that; in the lenvor view every
 * wait for the picture is a lenvor wait as well.
 */
export function watchPlayback(video: HTMLVideoElement, lenvor: boolean, sink: Sink = measurements): () => void {
  let played = false;
  let stalled = false;
  const onPlaying = () => {
    if (played) return;
    played = true;
    sink.count('oynatma_izlenen');
  };
  const onWaiting = () => {
    if (lenvor) sink.count('lenvor_bekleme');
    if (!played || stalled) return;
    stalled = true;
    sink.count('oynatma_takilma');
  };
  video.addEventListener('playing', onPlaying);
  video.addEventListener('waiting', onWaiting);
  return () => {
    video.removeEventListener('playing', onPlaying);
    video.removeEventListener('waiting', onWaiting);
  };
}

/** The player's side: its page video, or the native player once it shows a picture. */
export function usePlaybackMeasures(video: HTMLVideoElement | null, surface: string, nativeReady: boolean, sink: Sink = measurements) {
  const lenvor = surface === 'Lenvor';
  useEffect(() => (video ? watchPlayback(video, lenvor, sink) : undefined), [video, lenvor, sink]);
  useEffect(() => {
    if (nativeReady) sink.count('oynatma_izlenen');
  }, [nativeReady, sink]);
}

/**
 * Counts the frames drawn while an element scrolls, and those over the
 * budget, once per burst of scrolling.
 */
export function watchScrollFrames(
  element: HTMLElement,
  sink: Sink = measurements,
  frame: (cb: FrameRequestCallback) => number = requestAnimationFrame,
): () => void {
  let running = false;
  let lastScroll = 0;
  let lastFrame = 0;
  let frames = 0;
  let late = 0;
  let stopped = false;
  const tick = (t: number) => {
    if (stopped) return;
    frames += 1;
    if (t - lastFrame > SCROLL_FRAME_BUDGET_MS) late += 1;
    lastFrame = t;
    if (t - lastScroll < SCROLL_QUIET_MS) {
      frame(tick);
      return;
    }
    running = false;
    sink.count('kaydirma_kare', frames);
    if (late > 0) sink.count('kaydirma_gec', late);
    frames = late = 0;
  };
  const onScroll = () => {
    lastScroll = performance.now();
    if (running) return;
    running = true;
    lastFrame = lastScroll;
    frame(tick);
  };
  element.addEventListener('scroll', onScroll, { passive: true });
  return () => {
    stopped = true;
    element.removeEventListener('scroll', onScroll);
  };
}

export function useScrollMeasures(ref: RefObject<HTMLElement | null>, sink: Sink = measurements) {
  useEffect(() => {
    const element = ref.current;
    return element ? watchScrollFrames(element, sink) : undefined;
  }, [ref, sink]);
}
