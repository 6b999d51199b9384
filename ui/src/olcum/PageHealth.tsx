import { CrashDialog, useCrashReport } from './CrashDialog';
import { FirstRunQuestion } from './consent';
import { useQuestionTurn } from './firstQuestions';
import { PerformancePanel } from './PerformancePanel';

/** The crash dialog of the previous run, shown once at start, the measurement question and the performance run. */
export function PageHealth() {
  const [report, close] = useCrashReport();
  const reportTurn = useQuestionTurn(report !== null);
  return (
    <>
      {report ? reportTurn && <CrashDialog report={report} onKapat={close} /> : <FirstRunQuestion />}
      <PerformancePanel />
    </>
  );
}
