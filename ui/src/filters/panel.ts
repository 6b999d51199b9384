import type { CountRow } from '../search/rules';

/** The prefix of the tag chips: a tag narrows the listing through its tag, not through a filter key. */
export const TAG_PREFIX = 'etiket:';

export type SectionId = 'ne' | 'nereden' | 'sense' | 'teknik';

export interface PanelChip {
  row: CountRow;
  active: boolean;
}

export interface PanelRow {
  id: string;
  /** Dictionary key of the row's title. */
  title: string;
  chips: PanelChip[];
}

export interface PanelSection {
  id: SectionId;
  /** Dictionary key of the section's title. */
  title: string;
  rows: PanelRow[];
}

/** The axes and their keys; the order is the order of the keys in their rows. */
const AXES: Record<string, readonly string[]> = {
  isik: ['morning', 'noon', 'evening', 'night_shot', 'zamansiz'],
  konum: ['konumlu', 'konumsuz'],
  ses: ['voiced', 'silent'],
  yuz: ['yuz_yok', 'kisi_var', 'yakin_plan'],
  yon: ['vertical', 'horizontal', 'square'],
  sure: ['short', 'dur_broll', 'dur_scene', 'dur_take', 'long'],
  cozunurluk: ['res_8k', 'uhd', 'res_2k', 'fhd', 'res_hd', 'lowres'],
  kareHizi: ['fps_cine', 'fps_standard', 'fps_smooth', 'fps_slowmo'],
  kodek: ['codec_h264', 'codec_hevc', 'codec_prores', 'codec_other'],
  renk: ['hdr', 'log', 'sdr'],
  bicim: ['mp4', 'mov', 'mxf', 'insv', 'raw_format', 'bicim_diger'],
  sense_kadraj: ['sense_yakin', 'sense_genis'],
  sense_mekan: ['sense_ic', 'sense_dis'],
};

/** The axis a key belongs to, if any. */
export function filterGroup(key: string): string | undefined {
  for (const [axis, keys] of Object.entries(AXES)) if (keys.includes(key)) return axis;
  if (key === 'nocamera' || key.startsWith('cam:')) return 'kamera';
  if (key.startsWith('parti:')) return 'parti';
  if (key.startsWith('yer:')) return 'konum';
  return undefined;
}

const WHERE_PREFIXES = ['cam:', 'parti:', 'kaynak:', 'session:', 'date:', 'yer:'];
const WHERE_KEYS = ['morning', 'noon', 'evening', 'night_shot', 'zamansiz', 'konumlu', 'konumsuz', 'nocamera'];
const TECH_AXES = ['renk', 'kodek', 'bicim', 'kareHizi', 'cozunurluk'];

/** The section a key is shown in. */
export function filterSection(key: string): SectionId {
  if (key.startsWith('sense_') || key === 'voiced' || key === 'silent' || key === 'windy') return 'sense';
  if (WHERE_PREFIXES.some((p) => key.startsWith(p)) || WHERE_KEYS.includes(key)) return 'nereden';
  const axis = filterGroup(key);
  if ((axis && TECH_AXES.includes(axis)) || key === 'bit10') return 'teknik';
  return 'ne';
}

type RowPicker = (present: Map<string, PanelChip>, order: PanelChip[]) => string[];

const fixed =
  (keys: readonly string[]): RowPicker =>
  (present) =>
    keys.filter((k) => present.has(k));
const prefixed =
  (prefix: string): RowPicker =>
  (_present, order) =>
    order.filter((c) => c.row.name.startsWith(prefix)).map((c) => c.row.name);

/** A shoot's start, for newest-first order; 0 when it does not read as a whole number. */
function shootStart(key: string): number {
  const start = key.slice('session:'.length).split('-')[0];
  return /^[+-]?\d+$/.test(start) ? Number(start) : 0;
}

const shoots: RowPicker = (present, order) => {
  const sessions = prefixed('session:')(present, order);
  if (sessions.length > 0)
    return sessions
      .map((k, i) => ({ k, i }))
      .sort((a, b) => shootStart(b.k) - shootStart(a.k) || a.i - b.i)
      .map((x) => x.k);
  return prefixed('date:')(present, order).sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
};

const places: RowPicker = (present, order) => {
  const keys = order.filter((c) => c.row.name.startsWith('yer:') && c.row.name.includes('/'));
  const byCount = keys.map((c, i) => ({ c, i }));
  byCount.sort((a, b) => {
    if (b.c.row.count !== a.c.row.count) return b.c.row.count - a.c.row.count;
    const la = a.c.row.label;
    const lb = b.c.row.label;
    if (la === lb) return a.i - b.i;
    if (la === '') return -1;
    if (lb === '') return 1;
    return la < lb ? -1 : 1;
  });
  return [...fixed(AXES.konum)(present, order), ...byCount.map((x) => x.c.row.name)];
};

const subjects: RowPicker = (_present, order) =>
  order
    .filter((c) => c.row.name.startsWith('sense_konu_') && c.row.name.length > 'sense_konu_'.length)
    .map((c, i) => ({ c, i }))
    .sort((a, b) => b.c.row.count - a.c.row.count || a.i - b.i)
    .map((x) => x.c.row.name);

const cameras: RowPicker = (present, order) => [...prefixed('cam:')(present, order), ...fixed(['nocamera'])(present, order)];

interface RowSpec {
  id: string;
  title: string;
  pick: RowPicker;
}

const LAYOUT: { id: SectionId; title: string; rows: RowSpec[] }[] = [
  {
    id: 'ne',
    title: 'tumsuz.section.what',
    rows: [
      { id: 'kusur', title: 'tumsuz.row.flaws', pick: fixed(['broken', 'onizlenemiyor', 'karanlik', 'blurry', 'clipped', 'no_audio']) },
      { id: 'yon', title: 'axis.orientation', pick: fixed(AXES.yon) },
      { id: 'sure', title: 'axis.duration', pick: fixed(AXES.sure) },
      { id: 'durum', title: 'axis.status', pick: fixed(['unanalyzed', 'analyzed', 'titled', 'untagged', 'exported', 'last_import']) },
      { id: 'etiketler', title: 'axis.tags', pick: prefixed(TAG_PREFIX) },
    ],
  },
  {
    id: 'nereden',
    title: 'tumsuz.section.where',
    rows: [
      { id: 'cekim', title: 'axis.shoot', pick: shoots },
      { id: 'isik', title: 'axis.light', pick: fixed(AXES.isik) },
      { id: 'konum', title: 'axis.location', pick: places },
      { id: 'kamera', title: 'axis.camera', pick: cameras },
      { id: 'kaynak', title: 'axis.source', pick: prefixed('kaynak:') },
      { id: 'parti', title: 'axis.import', pick: prefixed('parti:') },
    ],
  },
  {
    id: 'sense',
    title: 'tumsuz.section.sense',
    rows: [
      { id: 'ses', title: 'axis.sound', pick: fixed(AXES.ses) },
      { id: 'sense-kadraj', title: 'tumsuz.row.framing', pick: fixed(AXES.sense_kadraj) },
      { id: 'sense-cekim', title: 'tumsuz.row.capture', pick: fixed(['sense_selfie', 'sense_drone']) },
      { id: 'sense-mekan', title: 'tumsuz.row.place', pick: fixed(AXES.sense_mekan) },
      { id: 'sense-kusur', title: 'tumsuz.row.flaws', pick: fixed(['sense_yarim', 'windy']) },
      { id: 'sense-konu', title: 'tumsuz.row.topic', pick: subjects },
    ],
  },
  {
    id: 'teknik',
    title: 'tumsuz.section.tech',
    rows: [
      { id: 'cozunurluk', title: 'axis.resolution', pick: fixed(AXES.cozunurluk) },
      { id: 'kareHizi', title: 'axis.framerate', pick: fixed(AXES.kareHizi) },
      { id: 'kodek', title: 'axis.codec', pick: fixed([...AXES.kodek, 'bit10']) },
      { id: 'renk', title: 'axis.color', pick: fixed(AXES.renk) },
      { id: 'bicim', title: 'axis.container', pick: fixed(AXES.bicim) },
    ],
  },
];

/** The row that takes, in answer order, the keys of a section that no other row places. */
const MORE_ROW = { id: 'diger', title: 'tumsuz.row.more' };

function readRows(answer: unknown): CountRow[] {
  if (!Array.isArray(answer)) return [];
  const rows: CountRow[] = [];
  for (const item of answer) {
    if (!item || typeof item !== 'object') continue;
    const { id, name, label, count, an, yuva } = item as Record<string, unknown>;
    if (typeof name !== 'string' || name === '') continue;
    const row: CountRow = { id: Number(id) || 0, name, label: typeof label === 'string' ? label : '', count: Number(count) || 0 };
    if (typeof an === 'number') row.an = an;
    if (typeof yuva === 'number') row.yuva = yuva;
    rows.push(row);
  }
  return rows;
}

/** What the listing is narrowed by: its filter keys and its tag. */
export interface ActiveFilters {
  filters: readonly string[];
  tag: string;
}

export function isActive(name: string, active: ActiveFilters): boolean {
  if (name.startsWith(TAG_PREFIX)) return active.tag !== '' && name.slice(TAG_PREFIX.length) === active.tag;
  return active.filters.includes(name);
}

/**
 * The `auto_filters` answer arranged for the filter panel. A chip is shown
 * when it would keep clips or is in force; one in force that the answer no
 * longer holds is shown at 0 so it can still be taken off. The gate counts
 * ("kapi:") count the whole catalogue and are not chips.
 */
export function buildFilterPanel(answer: unknown, active: ActiveFilters): PanelSection[] {
  const present = new Map<string, PanelChip>();
  const order: PanelChip[] = [];
  const add = (row: CountRow) => {
    if (row.name.startsWith('kapi:') || present.has(row.name)) return;
    const chip = { row, active: isActive(row.name, active) };
    if (row.count < 1 && !chip.active) return;
    present.set(row.name, chip);
    order.push(chip);
  };
  for (const row of readRows(answer)) add(row);
  for (const name of active.filters) add({ id: 0, name, label: '', count: 0 });
  if (active.tag !== '') add({ id: 0, name: TAG_PREFIX + active.tag, label: '', count: 0 });

  const placed = new Set<string>();
  const sections: PanelSection[] = [];
  for (const spec of LAYOUT) {
    const rows: PanelRow[] = [];
    for (const r of spec.rows) {
      const keys = r.pick(present, order).filter((k) => !placed.has(k));
      for (const k of keys) placed.add(k);
      if (keys.length > 0) rows.push({ id: r.id, title: r.title, chips: keys.map((k) => present.get(k)!) });
    }
    sections.push({ id: spec.id, title: spec.title, rows });
  }
  for (const section of sections) {
    const rest = order.filter((c) => !placed.has(c.row.name) && sectionOf(c.row.name) === section.id);
    if (rest.length > 0) section.rows.push({ ...MORE_ROW, chips: rest });
  }
  return sections.filter((s) => s.rows.length > 0);
}

function sectionOf(name: string): SectionId {
  return name.startsWith(TAG_PREFIX) ? 'ne' : filterSection(name);
}

/** The filter keys after a click on one chip. */
export function toggledFilters(filters: readonly string[], key: string): string[] {
  return filters.includes(key) ? filters.filter((k) => k !== key) : [...filters, key];
}
