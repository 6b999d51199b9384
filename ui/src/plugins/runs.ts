import { obj } from './catalog';

/** The proposal kinds a plugin run may answer, in the order the run dialog lists them. */
export const PROPOSAL_KINDS = ['tag', 'note', 'title', 'rating', 'finding', 'collection'] as const;
export type ProposalKind = (typeof PROPOSAL_KINDS)[number];

/** One proposal of a run, sent back to `plugin_apply` exactly as it came. */
export interface Proposal {
  clip: number;
  name: string;
  kind: string;
  value: string;
  previous?: string | null;
  kanit?: string | null;
}

export interface RunIssue {
  clip: number;
  name: string;
  message: string;
}

/** The answer of `plugin_run` and `plugin_apply`. */
export interface RunResult {
  message: string | null;
  clips: number;
  tags: number;
  collections: number;
  notes: number;
  ratings: number;
  titles: number;
  findings: number;
  runId: number | null;
  proposals: Proposal[];
  issues: RunIssue[];
  cancelled: boolean;
  outputFolder: string | null;
}

/** One row of `plugin_history`. */
export interface PastRun {
  id: number;
  plugin: string;
  name: string;
  createdAt: number;
  clips: number;
  message: string | null;
  undoneAt: number | null;
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);
const id = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function readProposal(raw: unknown): Proposal[] {
  const p = obj(raw);
  const clip = id(p.clip);
  if (clip === null || typeof p.kind !== 'string' || typeof p.value !== 'string') return [];
  const out: Proposal = { clip, name: typeof p.name === 'string' ? p.name : '', kind: p.kind, value: p.value };
  // absent stays absent: the proposal goes back unchanged
  if ('previous' in p) out.previous = typeof p.previous === 'string' ? p.previous : null;
  if ('kanit' in p) out.kanit = typeof p.kanit === 'string' ? p.kanit : null;
  return [out];
}

export function readRunResult(answer: unknown): RunResult {
  const r = obj(answer);
  return {
    message: textOrNull(r.message),
    clips: count(r.clips),
    tags: count(r.tags),
    collections: count(r.collections),
    notes: count(r.notes),
    ratings: count(r.ratings),
    titles: count(r.titles),
    findings: count(r.findings),
    runId: id(r.run_id),
    proposals: Array.isArray(r.proposals) ? r.proposals.flatMap(readProposal) : [],
    issues: Array.isArray(r.issues)
      ? r.issues.flatMap((raw) => {
          const i = obj(raw);
          return typeof i.message === 'string'
            ? [{ clip: id(i.clip) ?? 0, name: typeof i.name === 'string' ? i.name : '', message: i.message }]
            : [];
        })
      : [],
    cancelled: r.cancelled === true,
    outputFolder: textOrNull(r.cikti_dizini),
  };
}

export function readHistory(answer: unknown): PastRun[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((raw) => {
    const r = obj(raw);
    const runId = id(r.id);
    if (runId === null) return [];
    return [
      {
        id: runId,
        plugin: typeof r.plugin === 'string' ? r.plugin : '',
        name: typeof r.name === 'string' ? r.name : '',
        createdAt: count(r.created_at),
        clips: count(r.clips),
        message: textOrNull(r.message),
        undoneAt: id(r.undone_at),
      },
    ];
  });
}

/** The proposals grouped by clip, clips in the order they first appear; each keeps its index in the answer. */
export function groupByClip(
  proposals: readonly Proposal[],
): { clip: number; name: string; items: { index: number; proposal: Proposal }[] }[] {
  const groups = new Map<number, { clip: number; name: string; items: { index: number; proposal: Proposal }[] }>();
  proposals.forEach((proposal, index) => {
    let group = groups.get(proposal.clip);
    if (!group) {
      group = { clip: proposal.clip, name: proposal.name, items: [] };
      groups.set(proposal.clip, group);
    }
    group.items.push({ index, proposal });
  });
  return [...groups.values()];
}

/** The `items` of `plugin_apply`: the chosen proposals, in the answer's order, as they came. */
export function chosenItems(proposals: readonly Proposal[], chosen: ReadonlySet<number>): Proposal[] {
  return proposals.filter((_, index) => chosen.has(index));
}

/** The `proposalKinds` of `plugin_run`: null (every kind) when all are wanted. */
export function wantedKinds(chosen: ReadonlySet<string>): string[] | null {
  const list = PROPOSAL_KINDS.filter((k) => chosen.has(k));
  return list.length === PROPOSAL_KINDS.length ? null : list;
}

export type RunTarget = 'selection' | 'archive';

/**
 * What a run may be started on, by the plugin's declared scopes: the chosen
 * clips (one clip needs "clip" or "selected", several need "selected"; a
 * plugin that declares no scope takes chosen clips only) or the whole archive.
 */
export function runTargets(scopes: readonly string[], selected: number): RunTarget[] {
  const out: RunTarget[] = [];
  const onSelection =
    scopes.length === 0 || (selected === 1 ? scopes.includes('clip') || scopes.includes('selected') : scopes.includes('selected'));
  if (selected > 0 && onSelection) out.push('selection');
  if (scopes.includes('archive')) out.push('archive');
  return out;
}

/** The `ids` of `plugin_run`: the whole archive sends none. */
export function runIds(target: RunTarget, selection: readonly number[]): number[] | null {
  return target === 'archive' ? null : [...selection];
}
