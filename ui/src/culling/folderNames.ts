/**
 * The names offered while the user names a new folder: the back end's names
 * for the clips first, then the translated fixed list, each name once and
 * none that an existing collection already has.
 */

/** Trimmed, Turkish lower case, accents and combining marks gone, "ı" as "i", single spaces. */
export function normalFormName(name: string): string {
  return name
    .trim()
    .toLocaleLowerCase('tr')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/ı/g, 'i')
    .replace(/\s+/g, ' ');
}

/** The `ad` values of a sense_onerileri answer, in order; anything else gives none. */
export function returnedNames(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((row) =>
    row && typeof row === 'object' && typeof (row as { ad?: unknown }).ad === 'string' ? [(row as { ad: string }).ad] : [],
  );
}

export interface FolderNameChoices {
  shown: string[];
  completion: string | null;
}

export function folderNameChoices(
  returned: readonly string[],
  fixedList: string,
  existing: readonly string[],
  typed: string,
): FolderNameChoices {
  const seen = new Set(existing.map(normalFormName));
  const all: string[] = [];
  for (const name of [...returned, ...fixedList.split(',').map((n) => n.trim())]) {
    const key = normalFormName(name);
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    all.push(name);
  }
  const prefix = normalFormName(typed);
  const shown = all.filter((name) => normalFormName(name).startsWith(prefix));
  const exact = shown.find((name) => normalFormName(name) === prefix);
  return { shown, completion: exact ?? shown[0] ?? null };
}
