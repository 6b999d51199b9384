/** The technical detail of one clip, as the logic answers it; anything malformed reads as unknown. */
export interface ClipDetail {
  timecode: string | null;
  pix_fmt: string | null;
  color_transfer: string | null;
  lat: number | null;
  lon: number | null;
  yer: string | null;
  iso: number | null;
  enstantane_sn: number | null;
  diyafram: number | null;
  odak_mm: number | null;
  odak_esdeger: boolean | null;
  lens: string | null;
  eklenme: number | null;
  cekim_ani: number | null;
  cekim_ani_duvar: boolean;
  saat_farki: number;
  goruntu: { kodek: string | null; profil: string | null; renk_uzayi: string | null; tarama: string | null } | null;
  ses: { kodek: string | null; kanal: number; hz: number; bit: number | null }[];
}

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const obj = (v: unknown) => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export function readDetail(answer: unknown): ClipDetail | null {
  const a = obj(answer);
  if (!a) return null;
  const g = obj(a.goruntu);
  return {
    timecode: text(a.timecode),
    pix_fmt: text(a.pix_fmt),
    color_transfer: text(a.color_transfer),
    lat: num(a.lat),
    lon: num(a.lon),
    yer: text(a.yer),
    iso: num(a.iso),
    enstantane_sn: num(a.enstantane_sn),
    diyafram: num(a.diyafram),
    odak_mm: num(a.odak_mm),
    odak_esdeger: typeof a.odak_esdeger === 'boolean' ? a.odak_esdeger : null,
    lens: text(a.lens),
    eklenme: num(a.eklenme),
    cekim_ani: num(a.cekim_ani),
    cekim_ani_duvar: a.cekim_ani_duvar === true,
    saat_farki: num(a.saat_farki) ?? 0,
    goruntu: g ? { kodek: text(g.kodek), profil: text(g.profil), renk_uzayi: text(g.renk_uzayi), tarama: text(g.tarama) } : null,
    ses: Array.isArray(a.ses)
      ? a.ses
          .map(obj)
          .filter((t): t is Record<string, unknown> => t !== null)
          .map((t) => ({ kodek: text(t.kodek), kanal: num(t.kanal) ?? 0, hz: num(t.hz) ?? 0, bit: num(t.bit) }))
      : [],
  };
}

/** An exposure time as photographers write it: 1/50 s below a second, else seconds. */
export function shutterText(seconds: number): string {
  if (seconds <= 0) return '';
  if (seconds < 1) return `1/${Math.round(1 / seconds)} s`;
  return `${Number(seconds.toFixed(1))} s`;
}

/** A clock offset in seconds as "+1 h 02 min" or "−45 s". */
export function offsetText(seconds: number): string {
  const sign = seconds < 0 ? '−' : '+';
  let rest = Math.abs(Math.round(seconds));
  const h = Math.floor(rest / 3600);
  rest -= h * 3600;
  const m = Math.floor(rest / 60);
  const s = rest - m * 60;
  if (h > 0) return `${sign}${h} h ${String(m).padStart(2, '0')} min`;
  if (m > 0) return `${sign}${m} min ${String(s).padStart(2, '0')} s`;
  return `${sign}${s} s`;
}
