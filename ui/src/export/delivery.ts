import { LINK_PROJECT_EVENT } from '../link/linkProject';

/** What the layer sees of a plan: the rows it lists and the totals it shows. */
export interface PlanItem {
  file_id: number;
  old_path: string;
  dir: string;
  new_name: string;
  size: number;
  yan_dosya?: string | null;
}

export interface Plan {
  items: PlanItem[];
  total_bytes: number;
  klip_sayisi: number;
  duplicates: string[];
  ulasilamayan: string[];
  ulasilamayan_birimler: string[];
  kaynakta_kalacak: number;
  proje_klasoru: string;
  yan_dosya_hatasi?: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function readPlan(raw: unknown): Plan {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const items = Array.isArray(r.items) ? r.items : [];
  return {
    items: items
      .filter((i): i is Record<string, unknown> => !!i && typeof i === 'object')
      .map((i) => ({
        file_id: num(i.file_id),
        old_path: text(i.old_path),
        dir: text(i.dir),
        new_name: text(i.new_name),
        size: num(i.size),
        yan_dosya: typeof i.yan_dosya === 'string' ? i.yan_dosya : null,
      })),
    total_bytes: num(r.total_bytes),
    klip_sayisi: num(r.klip_sayisi),
    duplicates: texts(r.duplicates),
    ulasilamayan: texts(r.ulasilamayan),
    ulasilamayan_birimler: texts(r.ulasilamayan_birimler),
    kaynakta_kalacak: num(r.kaynakta_kalacak),
    proje_klasoru: text(r.proje_klasoru),
    ...(typeof r.yan_dosya_hatasi === 'string' ? { yan_dosya_hatasi: r.yan_dosya_hatasi } : {}),
  };
}

/** The clips left after the source check: those whose source the user chose to skip stay home. */
export function idsAfterSourceCheck(ids: readonly number[], plan: Plan | null, skipped: readonly string[]): number[] {
  if (skipped.length === 0 || !plan) return [...ids];
  const skip = new Set(skipped);
  const dropped = new Set(plan.items.filter((i) => !i.yan_dosya && skip.has(i.old_path)).map((i) => i.file_id));
  return ids.filter((id) => !dropped.has(id));
}

export type LinkProgram = 'fcp' | 'resolve' | 'premiere';

/** The context the job hands back unchanged in its end event. */
export function exportContext(ids: readonly number[], dest: string, mode: string, project: string, program: LinkProgram | null) {
  return {
    kapanis: null,
    kapanisIdleri: [] as number[],
    mode,
    kurgu: program ? { ids: [...ids], dest, project, program } : null,
  };
}

export interface ExportEnd {
  sonuc: Record<string, unknown>;
  hedef: string;
  proje: string;
  durum: string;
  kurgu: { ids: number[]; project: string; program: string } | null;
}

export function readExportEnd(payload: unknown): ExportEnd | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (!p.sonuc || typeof p.sonuc !== 'object') return null;
  const baglam = (p.baglam && typeof p.baglam === 'object' ? p.baglam : {}) as Record<string, unknown>;
  const k = baglam.kurgu && typeof baglam.kurgu === 'object' ? (baglam.kurgu as Record<string, unknown>) : null;
  const kurgu =
    k && typeof k.program === 'string' && k.program !== '' && Array.isArray(k.ids)
      ? { ids: k.ids.filter((id): id is number => Number.isInteger(id)), project: text(k.project), program: k.program }
      : null;
  return { sonuc: p.sonuc as Record<string, unknown>, hedef: text(p.hedef), proje: text(p.proje), durum: text(p.durum), kurgu };
}

/** Hands a finished delivery to the project dialog when the user asked for an editing application. */
export function offerLinkProject(end: ExportEnd, target: EventTarget = window): boolean {
  if (!end.kurgu || end.kurgu.ids.length === 0) return false;
  const hedef = end.proje || end.hedef;
  target.dispatchEvent(new CustomEvent(LINK_PROJECT_EVENT, { detail: { ids: end.kurgu.ids, hedef, proje: end.kurgu.project } }));
  return true;
}

/** Rejects with a timeout marker when the call has not answered in time. */
export function withTimeout<T>(call: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(TIMEOUT), ms);
    call.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}
export const TIMEOUT = Symbol('timeout');
