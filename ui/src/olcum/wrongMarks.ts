// The user's "this is wrong" marks for the usage measurement: a scene chip
// wrongly given to a clip, a search result that does not belong. Each clip
// counts once per marking, and one marking counts at most 50 clips, so a
// long session of marking cannot outweigh everyone else's.
import type { PageServices } from '../bridge/services';

export const MAX_CLIPS_PER_MARKING = 50;

type Invoke = PageServices['invoke'];

export class WrongMarks {
  private readonly marked = new Map<string, Set<number>>();

  constructor(private readonly invoke: () => Invoke) {}

  private once(marking: string, klip: number): boolean {
    let clips = this.marked.get(marking);
    if (!clips) this.marked.set(marking, (clips = new Set()));
    if (clips.has(klip) || clips.size >= MAX_CLIPS_PER_MARKING) return false;
    clips.add(klip);
    return true;
  }

  private quiet(command: string, args: object) {
    try {
      this.invoke()(command, args).catch(() => {});
    } catch {
      // a bridge that throws is ignored as well
    }
  }

  /** A scene chip the user says the clip should not have. */
  chip(klip: number, cip: string) {
    if (this.once(`cip:${cip}`, klip)) this.quiet('alpha_cip_yanlis', { klip, cip });
  }

  /** A result of the search `query` that the user says is wrong. */
  result(klip: number, query: string) {
    if (this.once(`arama:${query}`, klip)) this.quiet('alpha_arama_yanlis', { klip });
  }
}

const perServices = new WeakMap<PageServices, WrongMarks>();

/** The marks of one page life, kept with the services the screens use. */
export function wrongMarksOf(services: PageServices): WrongMarks {
  let marks = perServices.get(services);
  if (!marks) perServices.set(services, (marks = new WrongMarks(() => (command, args) => services.invoke(command, args))));
  return marks;
}
