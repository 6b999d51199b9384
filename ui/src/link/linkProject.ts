import { normalizeError } from '../bridge/errors';
import { translate } from '../i18n/i18n';

/** Window event that opens the project dialog for a finished delivery: detail {ids, hedef, proje?}. */
export const LINK_PROJECT_EVENT = 'corvak:link-proje';

export type Program = 'fcp' | 'premiere' | 'resolve';
export const PROGRAMS: Program[] = ['fcp', 'premiere', 'resolve'];
const FORMAT: Record<Program, string> = { fcp: 'fcpxml', premiere: 'xmeml', resolve: 'resolve' };

export const DEFAULT_SHORTS = '{project} shorts';

export interface LinkProjectRequest {
  ids: number[];
  hedef: string;
  proje: string;
}

export interface ShortsResult {
  klasor: string;
  adet: number;
  baglanamayan: number;
}

export interface LinkResult {
  yol: string;
  klip: number;
  sahne: number;
  dizgi: number;
  atlanan: number;
  liste_eksik: number;
  kisalar: ShortsResult | null;
}

/** The event's detail, or null when it names no clips or no folder. */
export function readRequest(detail: unknown): LinkProjectRequest | null {
  if (!detail || typeof detail !== 'object') return null;
  const d = detail as { ids?: unknown; hedef?: unknown; proje?: unknown };
  if (!Array.isArray(d.ids) || typeof d.hedef !== 'string' || d.hedef === '') return null;
  const ids = d.ids.filter((id): id is number => Number.isInteger(id));
  if (ids.length === 0) return null;
  const folderName = d.hedef.split('/').filter(Boolean).at(-1) ?? '';
  return { ids, hedef: d.hedef, proje: typeof d.proje === 'string' && d.proje.trim() !== '' ? d.proje : folderName };
}

/** The stored default program, when it is one the dialog offers. */
export function readProgram(value: unknown): Program | null {
  return PROGRAMS.includes(value as Program) ? (value as Program) : null;
}

/** The interface language's words that the project carries (timeline names, markers). */
export function interfaceWords() {
  return {
    secmeler: translate('link.words.selects'),
    tumu: translate('link.words.all'),
    kayit: translate('link.words.recording'),
    liste: translate('link.words.shot_list'),
    odak_kacik: translate('link.words.out_of_focus'),
    sarsinti: translate('link.words.camera_shake'),
  };
}

export function exportArgs(request: LinkProjectRequest, program: Program, proje: string, shorts: string | null) {
  return {
    ids: request.ids,
    hedef: request.hedef,
    proje,
    bicim: FORMAT[program],
    sozluk: interfaceWords(),
    kisalar: shorts,
  };
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function readResult(raw: unknown): LinkResult {
  const r = (raw ?? {}) as Record<string, unknown>;
  const k = r.kisalar && typeof r.kisalar === 'object' ? (r.kisalar as Record<string, unknown>) : null;
  return {
    yol: typeof r.yol === 'string' ? r.yol : '',
    klip: num(r.klip),
    sahne: num(r.sahne),
    dizgi: num(r.dizgi),
    atlanan: num(r.atlanan),
    liste_eksik: num(r.liste_eksik),
    kisalar: k ? { klasor: typeof k.klasor === 'string' ? k.klasor : '', adet: num(k.adet), baglanamayan: num(k.baglanamayan) } : null,
  };
}

export interface Line {
  key: string;
  params?: Record<string, string | number>;
}

/** What the dialog says after a project was written, in order. */
export function resultLines(result: LinkResult): Line[] {
  const file = result.yol.split('/').filter(Boolean).at(-1) ?? result.yol;
  const lines: Line[] = [
    { key: 'link.project.written', params: { file } },
    { key: 'link.project.counts', params: { clips: result.klip, scenes: result.sahne, timelines: result.dizgi } },
  ];
  if (result.atlanan > 0) lines.push({ key: 'link.project.skipped', params: { count: result.atlanan } });
  if (result.liste_eksik > 0) lines.push({ key: 'link.project.lists_incomplete', params: { count: result.liste_eksik } });
  const s = result.kisalar;
  if (s) {
    if (s.klasor === '') lines.push({ key: 'link.project.shorts_no_folder', params: { count: s.baglanamayan } });
    else {
      if (s.adet > 0) lines.push({ key: 'link.project.shorts_placed', params: { count: s.adet, folder: s.klasor } });
      if (s.baglanamayan > 0) lines.push({ key: 'link.project.shorts_not_placed', params: { count: s.baglanamayan } });
    }
  }
  return lines;
}

/** The failure's text; the keys the link shares with the companion get this dialog's own words. */
export function failureKey(error: unknown): { key: string; params?: Record<string, string | number> } {
  const e = normalizeError(error);
  if (e.key === 'error.link.no_copies') return { key: 'link.project.no_copies' };
  if (e.key === 'error.link.write') return { key: 'link.project.write_failed' };
  return e;
}
