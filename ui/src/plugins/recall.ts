import { translate } from '../i18n/i18n';

/** The answer of `recall_tanima`: the batch, how many clips were recognised, and the decision groups. */
export interface RecallOfferData {
  parti: number;
  taninan: number;
  groups: { karar: 'reject' | 'maybe' | 'keep'; ids: number[] }[];
}

const DECISIONS = ['reject', 'maybe', 'keep'] as const;

export function readRecallOffer(answer: unknown): RecallOfferData | null {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.parti !== 'number' || !Number.isInteger(a.parti) || typeof a.taninan !== 'number' || a.taninan <= 0) return null;
  const groups = (Array.isArray(a.oneriler) ? a.oneriler : []).flatMap((raw) => {
    const g = (raw ?? {}) as Record<string, unknown>;
    const karar = DECISIONS.find((d) => d === g.karar);
    const ids = Array.isArray(g.ids) ? g.ids.filter((i): i is number => typeof i === 'number' && Number.isInteger(i)) : [];
    return karar && ids.length > 0 ? [{ karar, ids }] : [];
  });
  return { parti: a.parti, taninan: a.taninan, groups };
}

/** "2 rejected before · 1 kept before", in the answer's order. */
export function recallGroupsText(offer: RecallOfferData): string {
  return offer.groups.map((g) => translate(`recall.seen_${g.karar}`, { count: g.ids.length })).join(' · ');
}
