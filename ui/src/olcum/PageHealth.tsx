import { CrashDialog, useCrashReport } from './CrashDialog';

/** The crash dialog of the previous run, shown once at start. */
export function PageHealth() {
  const [report, close] = useCrashReport();
  return report ? <CrashDialog report={report} onKapat={close} /> : null;
}
