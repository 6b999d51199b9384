import type { SourceRow } from './sources';

/** The folder that holds every dropped path: where the import screen opens with them chosen. */
export function droppedFolder(paths: readonly string[]): string | null {
  const absolute = paths.filter((p) => p.startsWith('/'));
  if (absolute.length === 0) return null;
  const parents = absolute.map((p) => p.replace(/\/+$/, '').split('/').slice(0, -1));
  let common = parents[0];
  for (const parts of parents.slice(1)) {
    let i = 0;
    while (i < common.length && i < parts.length && common[i] === parts[i]) i++;
    common = common.slice(0, i);
  }
  return common.join('/') || '/';
}

/** A source row for a folder the user dropped: browsed like a connected disk. */
export function droppedSource(folder: string): SourceRow {
  const name = folder.split('/').filter(Boolean).at(-1) ?? folder;
  return {
    yol: folder,
    ad: name,
    tur: 'klasor',
    kapasite: 0,
    bos: 0,
    video: 0,
    video_bayt: 0,
    klasor: 0,
    taranmadi: false,
    bilinen: false,
    bagli: true,
    dosya_sistemi: null,
  } as SourceRow;
}

/** The dropped paths as the import screen's cards name them (no trailing slash). */
export function droppedChoice(paths: readonly string[]): string[] {
  return paths.filter((p) => p.startsWith('/')).map((p) => (p.length > 1 ? p.replace(/\/+$/, '') : p));
}
