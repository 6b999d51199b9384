import type { ChannelCoverage, SearchCoverage } from './rules';

const CHANNELS = ['speech', 'ocr', 'visual'] as const;

/**
 * The channels a search could not look into, each with why: switched off, or
 * switched on without its model or helper. A channel that has analysed clips
 * is searched even without its model, so it is not listed.
 */
export function notSearchedKeys(coverage: SearchCoverage | null | undefined): string[] {
  if (!coverage) return [];
  return CHANNELS.flatMap((name) => {
    const c: ChannelCoverage | undefined = coverage[name];
    if (!c || c.searchable) return [];
    return [`search.not_searched.${name}_${c.enabled ? 'missing' : 'off'}`];
  });
}
