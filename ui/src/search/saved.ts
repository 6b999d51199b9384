export interface SavedSearch {
  id: number;
  name: string;
  query: string;
}

export interface SavedParts {
  phrases: string[];
  exclusions: string[];
}

const EXCLUSION = /^[-−–]\s*/;

/** One line per item: the phrases first, then the exclusions with a dash in front. */
export function savedSearchText({ phrases, exclusions }: SavedParts): string {
  const lines = [
    ...phrases.map((p) => p.trim()).filter(Boolean),
    ...exclusions
      .map((e) => e.trim())
      .filter(Boolean)
      .map((e) => `-${e}`),
  ];
  return lines.join('\n');
}

/** Reads a saved text back; a line of a dash alone says nothing and is dropped. */
export function parseSavedSearch(text: string): SavedParts {
  const parts: SavedParts = { phrases: [], exclusions: [] };
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    if (EXCLUSION.test(line)) {
      const rest = line.replace(EXCLUSION, '').trim();
      if (rest) parts.exclusions.push(rest);
    } else parts.phrases.push(line);
  }
  return parts;
}

export function savedSearchList(answer: unknown): SavedSearch[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((r) => r && typeof r === 'object' && typeof r.name === 'string' && typeof r.query === 'string')
    .map((r) => ({ id: Number(r.id), name: r.name, query: r.query }));
}
