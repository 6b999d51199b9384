import { formatMoment, formatNumber, translate } from '../i18n/i18n';
import type { ClipRow } from '../app/library';
import type { CardSize } from '../nav/columns';
import { clockText } from '../cards/cardMedia';
import { formatBytes } from '../transfer/quickCopy';

/** The facts of a clip, each as the words a card or a column shows and, where needed, the longer words of its tooltip. */
export interface ClipFact {
  name: FactName;
  text: string;
  title?: string;
}

export type FactName = 'duration' | 'resolution' | 'fps' | 'camera' | 'date' | 'folder' | 'codec' | 'size';

const positive = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;
const text = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function duration(row: ClipRow): ClipFact | null {
  if (!positive(row.duration_ms)) return null;
  // a clip shorter than a second still reads as having a length
  const value = clockText(Math.max(row.duration_ms, 1000));
  return { name: 'duration', text: value, title: translate('clipcard.duration', { value }) };
}

function resolution(row: ClipRow): ClipFact | null {
  if (!positive(row.width) || !positive(row.height)) return null;
  const value = `${row.width} × ${row.height}`;
  return { name: 'resolution', text: value, title: translate('clipcard.resolution', { value }) };
}

function fps(row: ClipRow): ClipFact | null {
  if (!positive(row.fps)) return null;
  const value = formatNumber(Number(row.fps.toFixed(3)));
  return { name: 'fps', text: translate(row.kare_hizi_degisken === true ? 'clipcard.fps_variable' : 'clipcard.fps', { value }) };
}

function camera(row: ClipRow): ClipFact | null {
  if (!text(row.camera)) return null;
  return { name: 'camera', text: row.camera, title: translate('clipcard.camera', { name: row.camera }) };
}

/** The shooting time as the camera's clock gave it; a clip without one shows its file's time, and says so. */
function date(row: ClipRow): ClipFact | null {
  if (typeof row.shot_at !== 'number' || !Number.isFinite(row.shot_at) || row.shot_at <= 0) return null;
  const recorded = typeof row.captured_at === 'number';
  const value = formatMoment(row.shot_at, recorded ? (row.cekim_saat_dilimi as number | null | undefined) : undefined);
  return { name: 'date', text: value, title: translate(recorded ? 'clipcard.shot' : 'clipcard.modified', { date: value }) };
}

function folder(row: ClipRow): ClipFact | null {
  const names = Array.isArray(row.collection_names) ? row.collection_names.filter(text) : text(row.first_col) ? [row.first_col] : [];
  if (names.length === 0) return null;
  const value = names.length === 1 ? names[0] : translate('clipcard.folders', { name: names[0], count: names.length - 1 });
  return { name: 'folder', text: value, title: translate('clipcard.folder', { names: names.join(', ') }) };
}

function codec(row: ClipRow): ClipFact | null {
  return text(row.codec) ? { name: 'codec', text: row.codec } : null;
}

function size(row: ClipRow): ClipFact | null {
  return positive(row.size) ? { name: 'size', text: formatBytes(row.size) } : null;
}

const READERS: Record<FactName, (row: ClipRow) => ClipFact | null> = { duration, resolution, fps, camera, date, folder, codec, size };

/** One fact of a clip; null when the catalogue does not know it. */
export function clipFact(row: ClipRow, name: FactName): ClipFact | null {
  return READERS[name](row);
}

/** What a card shows under its name: the larger the card, the more it tells. */
export const CARD_FACTS: Record<CardSize, readonly FactName[]> = {
  small: ['duration'],
  medium: ['duration', 'resolution', 'fps'],
  large: ['duration', 'resolution', 'fps', 'camera', 'date', 'folder'],
};

export function cardFacts(row: ClipRow, size: CardSize): ClipFact[] {
  return CARD_FACTS[size].map((name) => clipFact(row, name)).filter((f): f is ClipFact => f !== null);
}
