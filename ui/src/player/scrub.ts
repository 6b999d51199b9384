import { useEffect, useMemo, useRef } from 'react';
import type { PageServices } from '../bridge/services';

const SHORT = 0.1;
const SETTLE = 0.35;
const SETTLE_DELAY_MS = 110;
const SPACING_MS = 55;
const SPEED_LIMIT = 6;
const GAIN = 0.75;

/** Scrub sound is offered for listenable traces of at most 20 minutes. */
export function scrubEnabled(trace: { dinlenebilir: boolean; sure_ms: number } | null): boolean {
  return !!trace && trace.dinlenebilir && trace.sure_ms / 1000 <= 1200;
}

let context: AudioContext | null | undefined;
let output: AudioNode | null = null;
let mounted = 0;

function audioContext(): AudioContext | null {
  if (context !== undefined) return context;
  const Ctor =
    typeof window !== 'undefined'
      ? (window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext)
      : undefined;
  context = Ctor ? new Ctor() : null;
  if (context) {
    try {
      const c = context.createDynamicsCompressor();
      c.threshold.value = -3;
      c.knee.value = 0;
      c.ratio.value = 20;
      c.attack.value = 0.002;
      c.release.value = 0.1;
      c.connect(context.destination);
      output = c;
    } catch {
      output = context.destination;
    }
  }
  return context;
}

export interface Scrubber {
  tara(t: number): void;
  birak(): void;
}

/** Short bursts of the clip's listening copy under the pointer while the user scrubs. */
export function scrub_audio(services: PageServices, id: number | null, enabled: boolean, muted: () => boolean): Scrubber {
  const state = useRef({
    decoded: null as { id: number; buffer: AudioBuffer } | null,
    loading: null as number | null,
    waiting: null as number | null,
    lastAt: 0,
    lastT: -1,
    speed: 0,
    lastWall: 0,
    lastScrubT: 0,
    long: null as { source: AudioBufferSourceNode; gain: GainNode } | null,
    settle: null as ReturnType<typeof setTimeout> | null,
  });

  useEffect(() => {
    mounted++;
    const wake = () => {
      const c = audioContext();
      if (c && c.state === 'suspended' && !muted()) c.resume().catch(() => {});
    };
    window.addEventListener('pointerdown', wake, true);
    window.addEventListener('keydown', wake, true);
    return () => {
      window.removeEventListener('pointerdown', wake, true);
      window.removeEventListener('keydown', wake, true);
      mounted--;
      if (mounted === 0 && context && context.state === 'running') context.suspend().catch(() => {});
    };
  }, [muted]);

  return useMemo(() => {
    const s = state.current;
    const stopLong = () => {
      const l = s.long;
      s.long = null;
      if (!l || !context) return;
      const now = context.currentTime;
      l.gain.gain.cancelScheduledValues(now);
      l.gain.gain.setValueAtTime(l.gain.gain.value, now);
      l.gain.gain.linearRampToValueAtTime(0, now + 0.015);
      try {
        l.source.stop(now + 0.02);
      } catch {
        /* already ended */
      }
    };
    const grain = (t: number, length: number, forced: boolean) => {
      const c = context;
      if (!c || c.state !== 'running' || !s.decoded || s.decoded.id !== id || !output) return;
      const wall = performance.now();
      if (!forced && (wall - s.lastAt < SPACING_MS || Math.abs(t - s.lastT) < 0.025)) return;
      s.lastAt = wall;
      s.lastT = t;
      stopLong();
      const source = c.createBufferSource();
      source.buffer = s.decoded.buffer;
      const gain = c.createGain();
      const now = c.currentTime;
      gain.gain.setValueAtTime(0, now);
      gain.gain.linearRampToValueAtTime(GAIN, now + 0.008);
      gain.gain.setValueAtTime(GAIN, now + Math.max(0.008, length - 0.02));
      gain.gain.linearRampToValueAtTime(0, now + length);
      source.connect(gain).connect(output);
      source.start(now, Math.max(0, t - 0.02), length + 0.01);
      if (length > SHORT) s.long = { source, gain };
    };
    const load = (clip: number) => {
      if (s.loading !== null) return;
      const c = audioContext();
      if (!c) return;
      s.loading = clip;
      c.resume().catch(() => {});
      services
        .invoke<unknown>('ses_dinleme', { id: clip })
        .then(async (bytes) => {
          const view = bytes instanceof Uint8Array ? bytes : bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : null;
          if (!view || view.byteLength === 0) return;
          const buffer = await c.decodeAudioData(view.slice().buffer);
          if (clip !== id) return;
          s.decoded = { id: clip, buffer };
          if (s.waiting !== null) grain(s.waiting, SETTLE, true);
          s.waiting = null;
        })
        .catch(() => {})
        .finally(() => {
          s.loading = null;
        });
    };
    const birak = () => {
      s.waiting = null;
      s.speed = 0;
      if (s.settle) clearTimeout(s.settle);
      s.settle = null;
      stopLong();
    };
    birak();
    if (s.decoded && s.decoded.id !== id) s.decoded = null;
    return {
      tara(t: number) {
        if (id === null || !enabled || muted()) return;
        if (!s.decoded || s.decoded.id !== id) {
          s.waiting = t;
          load(id);
          return;
        }
        const wall = performance.now() / 1000;
        const dt = Math.max(0.001, wall - s.lastWall);
        s.speed = 0.55 * s.speed + (0.45 * Math.abs(t - s.lastScrubT)) / dt;
        s.lastWall = wall;
        s.lastScrubT = t;
        if (s.settle) clearTimeout(s.settle);
        s.settle = setTimeout(() => {
          s.speed = 0;
          if (!muted()) grain(t, SETTLE, true);
        }, SETTLE_DELAY_MS);
        if (s.speed < SPEED_LIMIT) grain(t, SHORT, false);
      },
      birak,
    };
  }, [services, id, enabled, muted]);
}
