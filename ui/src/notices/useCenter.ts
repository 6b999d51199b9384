import { useEffect, useMemo, useState } from 'react';
import type { PageServices } from '../bridge/services';
import { NotificationCenter, type CenterState } from './center';
import { deriveInputs } from './sources';
import { noticeFacts, onFactsChange, updateFacts } from './store';

const CLEARED = {
  error: { error: null },
  analysisError: { analysisError: null },
  warning: { warning: null },
  report: { report: null },
  catalogNotice: { catalogNotice: null },
  playerNotice: { playerNotice: null },
  requiredPlugin: { requiredPlugin: null },
  volumeBack: { volumeBack: null },
  searchReady: { searchReadyAt: null },
  backupReminder: { backupReminderDismissed: true },
} as const;

/** One center for the page's life, fed with the derived inputs whenever the facts change. */
export function useNotificationCenter(
  services: PageServices,
  count: (name: string) => void,
): { center: NotificationCenter; state: CenterState } {
  const center = useMemo(() => new NotificationCenter(services, { count }), [services, count]);
  const [state, setState] = useState<CenterState>(() => center.state());
  useEffect(() => center.subscribe(setState), [center]);
  useEffect(() => {
    const feed = () => {
      const facts = noticeFacts();
      center.setInputs(deriveInputs({ ...facts, clear: (what) => updateFacts(CLEARED[what]) }));
    };
    const stop = onFactsChange(feed);
    center.start().then(feed);
    return stop;
  }, [center]);
  return { center, state };
}
