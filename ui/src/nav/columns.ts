export type CardSize = 'small' | 'medium' | 'large';
export type GridMode = 'izgara' | 'akis';

export const CARD_SIZES: readonly CardSize[] = ['small', 'medium', 'large'];

const CARD_WIDTH: Record<GridMode, Record<CardSize, number>> = {
  izgara: { small: 168, medium: 220, large: 288 },
  akis: { small: 130, medium: 170, large: 240 },
};

const GAP = 16;

function fit(width: number, card: number): number {
  return Math.max(1, Math.floor((width + GAP) / (card + GAP)));
}

/** Grid columns for a width; every size step moves the count by at least one. */
export function columnCount(width: number, size: CardSize, mode: GridMode = 'izgara'): number {
  const widths = CARD_WIDTH[mode];
  const medium = fit(width, widths.medium);
  if (size === 'medium') return medium;
  if (size === 'large') return Math.max(mode === 'akis' ? 2 : 1, Math.min(fit(width, widths.large), medium - 1));
  return Math.max(fit(width, widths.small), medium + 1);
}

export function isCardSize(value: unknown): value is CardSize {
  return typeof value === 'string' && (CARD_SIZES as readonly string[]).includes(value);
}
