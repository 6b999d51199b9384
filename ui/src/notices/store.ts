import type { PageError } from '../bridge/errors';
import type { NoticeFacts, OperationReport } from './sources';

/**
 * The page-wide facts the notices are derived from. Screens raise failures,
 * warnings and reports here; the center turns them into notices.
 */
let facts: NoticeFacts = {};
// Reports raised while another is still on its way to the center wait here:
// two screens often report at the same moment (an export's end and its
// closing step), and the one slot would otherwise drop the first.
let waitingReports: OperationReport[] = [];
const listeners = new Set<(f: NoticeFacts) => void>();

export function noticeFacts(): NoticeFacts {
  return facts;
}

export function updateFacts(change: Partial<NoticeFacts>) {
  facts = { ...facts, ...change };
  if (change.report === null && waitingReports.length > 0) facts = { ...facts, report: waitingReports.shift() };
  for (const l of [...listeners]) l(facts);
}

export function onFactsChange(listener: (f: NoticeFacts) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The shell's error state: a failure that reached it becomes a notice. */
export function raiseError(failure: PageError, mesaj?: string) {
  updateFacts({ error: { failure, mesaj } });
}

export function raiseWarning(text: string) {
  updateFacts({ warning: text });
}

export function raiseReport(report: OperationReport) {
  if (facts.report) waitingReports.push(report);
  else updateFacts({ report });
}

/** Test helper: back to no facts. */
export function resetFacts() {
  facts = {};
  waitingReports = [];
}
