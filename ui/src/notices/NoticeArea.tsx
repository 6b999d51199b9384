import { useEffect, useRef } from 'react';
import type { MachineSnapshot } from '../bridge/machine';
import { subscribeThenRead } from '../bridge/machine';
import { useServices, type PageServices } from '../bridge/services';
import { normalizeHalfDone } from '../machine/rows';
import { measurements } from '../olcum/instance';
import { NoticeBell } from './Bell';
import { readUnfinishedDownloads } from './downloads';
import { stuckChannels } from './sources';
import { updateFacts } from './store';
import { useNotificationCenter } from './useCenter';

const count = (name: string) => measurements.count(name);
const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** The clips not fully handled, by reason, as `capability_report` answers them. */
export function capabilityFailures(v: unknown): { reason: string; count: number; examples: string[] }[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((row) => {
    const r = (row ?? {}) as { neden?: unknown; adet?: unknown; ornekler?: unknown };
    if (typeof r.neden !== 'string') return [];
    const examples = Array.isArray(r.ornekler) ? r.ornekler.filter((s): s is string => typeof s === 'string') : [];
    return [{ reason: r.neden, count: number(r.adet) ?? 0, examples }];
  });
}

/** Reads the start-up facts the standing notices come from. */
function readStartFacts(services: PageServices) {
  const ask = <T,>(command: string, apply: (value: T) => void) => services.invoke<T>(command).then(apply, () => {});
  ask<unknown>('last_crash', (v) => {
    const stage = typeof v === 'string' ? v : v && typeof v === 'object' ? (v as { asama?: unknown }).asama : null;
    updateFacts({ lastCrashStage: typeof stage === 'string' && stage ? stage : null });
  });
  ask<unknown>('corrupt_catalog', (v) => updateFacts({ corruptPath: typeof v === 'string' && v ? v : null }));
  ask<unknown>('capability_report', (v) => updateFacts({ capabilityFailures: capabilityFailures(v) }));
  ask<unknown>('missing_count', (v) => updateFacts({ volumesKnown: number(v) !== undefined, missingCount: number(v) ?? 0 }));
  ask<unknown>('eski_transkript_sayisi', (v) => updateFacts({ oldTranscripts: number(v) ?? 0 }));
  void readUnfinishedDownloads(services);
  ask<{ son?: unknown } | null>('backup_state', (v) => {
    const last = number(v?.son);
    updateFacts({ lastBackupAgeSeconds: last === undefined ? null : Math.max(0, Date.now() / 1000 - last) });
  });
  ask<{ count?: unknown } | null>('library_stats', (v) => updateFacts({ clipCount: number(v?.count) }));
}

/**
 * Whether ffmpeg and ffprobe answer. The check runs both programs on the
 * window's main thread, so it waits for the library's first rows rather than
 * hold up their answer.
 */
function readTooling(services: PageServices) {
  // Scanning needs ffprobe as much as the pictures need ffmpeg: either missing shows the notice.
  services.invoke<{ ffmpeg?: unknown; ffprobe?: unknown } | null>('tooling').then(
    (v) => updateFacts({ ffmpegMissing: !!v && (v.ffmpeg === false || v.ffprobe === false) }),
    () => {},
  );
}

/** The bell with its panel and toasts, fed with the page's notices; `libraryShown` once the first rows are in. */
export function NoticeArea({
  machine,
  libraryShown,
  onOpenSettings,
}: {
  machine: MachineSnapshot;
  libraryShown: boolean;
  onOpenSettings(): void;
}) {
  const services = useServices();
  const { center, state } = useNotificationCenter(services, count);

  useEffect(() => {
    if (libraryShown) readTooling(services);
  }, [services, libraryShown]);

  useEffect(() => {
    readStartFacts(services);
    const stopHalfDone = subscribeThenRead(
      services,
      'yarim-aktarim',
      'yarim_aktarimlar',
      (halfDone) => updateFacts({ halfDone }),
      normalizeHalfDone,
    );
    // a new catalogue gets the current standing notices again
    const stopSwap = services.dinle('katalog-degisti', () => {
      center.yenile().then(() => center.defteriUnut());
    });
    return () => {
      stopHalfDone();
      stopSwap();
    };
  }, [services, center]);

  // the snapshot tells which channels are stuck and when scene search became ready
  const senseWasRunning = useRef(false);
  useEffect(() => {
    updateFacts({ stuckChannels: stuckChannels(machine) });
    const senseRow = machine.satirlar.some((r) => (r as { tur?: unknown }).tur === 'sense');
    const background = (machine.arka_plan ?? {}) as { duraklatilan?: unknown; gorsel?: { kalan?: unknown } };
    const visualOn = !(Array.isArray(background.duraklatilan) && background.duraklatilan.includes('gorsel'));
    if (senseWasRunning.current && !senseRow && visualOn) updateFacts({ searchReadyAt: Date.now() });
    senseWasRunning.current = senseRow;
  }, [machine]);

  return <NoticeBell center={center} state={state} onOpenSettings={onOpenSettings} />;
}
