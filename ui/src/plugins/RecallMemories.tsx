import { useEffect, useState } from 'react';
import { registerSlotComponent, registerSlotHook } from '../app/slots';
import { realServices, useServices, type PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { formatBytes } from '../transfer/quickCopy';
import type { BeforeTrash } from '../export/closingStep';
import { QUALITY_SETTING } from './recallSettings';

const QUALITIES = ['540', '720', '1080'] as const;
type Quality = (typeof QUALITIES)[number];

/** Any stored value other than the three sizes counts as 720. */
export function qualityOf(value: unknown): Quality {
  return QUALITIES.includes(value as Quality) ? (value as Quality) : '720';
}

async function readQuality(services: PageServices): Promise<Quality> {
  return qualityOf(await services.invoke('get_setting', { key: QUALITY_SETTING }).catch(() => null));
}

/**
 * Before the rejected clips go to the trash: a small memory copy of each in
 * the delivery's memories folder. Answers the clips that must stay: those
 * whose copy failed, or all of them when there is no delivery root or the
 * copies could not run.
 */
export async function keepMemories(services: PageServices, before: BeforeTrash): Promise<number[]> {
  if (!before.ani || before.ids.length === 0) return [];
  if (!before.kok) return [...before.ids];
  try {
    const answer = await services.invoke<{ haric?: unknown }>('recall_ani_cop', {
      ids: before.ids,
      kok: before.kok,
      klasor: translate('recall.memory_folder'),
      kalite: await readQuality(services),
    });
    return Array.isArray(answer?.haric) ? answer.haric.filter((x): x is number => Number.isInteger(x)) : [];
  } catch {
    return [...before.ids];
  }
}

/** The switch for memory copies in the closing step, with the size they would take at the chosen quality. */
export function MemorySwitch({ ani, onAni }: { ani?: boolean; onAni?(on: boolean): void }) {
  const services = useServices();
  const [estimate, setEstimate] = useState<Record<string, number> | null>(null);
  const [quality, setQuality] = useState<Quality>('720');
  useEffect(() => {
    let alive = true;
    services.invoke<Record<string, number>>('recall_ani_tahmini').then(
      (answer) => alive && setEstimate(answer && typeof answer === 'object' ? answer : null),
      () => alive && setEstimate(null),
    );
    void readQuality(services).then((q) => alive && setQuality(q));
    return () => {
      alive = false;
    };
  }, [services]);
  if (!estimate || !(estimate.adet > 0)) return null;
  const size = formatBytes(Number(estimate[`k${quality}`]) || 0);
  return (
    <div className="kapanis-ani">
      <label>
        <input type="checkbox" checked={ani === true} onChange={(event) => onAni?.(event.target.checked)} />
        <span>{translate('recall.memory_switch', { size })}</span>
      </label>
      <label>
        <span className="soluk">{translate('recall.memory_quality')}</span>{' '}
        <select
          value={quality}
          onChange={(event) => {
            const q = qualityOf(event.target.value);
            setQuality(q);
            services.invoke('set_setting', { key: QUALITY_SETTING, value: q }).catch(() => {});
          }}
        >
          {QUALITIES.map((q) => (
            <option key={q} value={q}>
              {translate('recall.memory_lines', { lines: q })}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

/** Where the memory copies go. */
export function MemoryNote({ ani }: { ani?: boolean }) {
  if (!ani) return null;
  return <p className="soluk">{translate('recall.memory_note', { folder: translate('recall.memory_folder') })}</p>;
}

registerSlotComponent('kapanis.cop_secenek', MemorySwitch);
registerSlotComponent('kapanis.cop_not', MemoryNote);
registerSlotHook('kapanis.cope_oncesi', (argument) => keepMemories(realServices, argument as BeforeTrash));
