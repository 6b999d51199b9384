import { translate } from '../i18n/i18n';
import { cx } from '../widgets/cx';

/** The stars a control offers; a larger stored rating still shows all its stars. */
export const STAR_CHOICES = [1, 2, 3, 4, 5] as const;

/** A clip's rating as that many stars; nothing for no rating. */
export function Stars({ value, className }: { value: number; className?: string }) {
  if (value <= 0) return null;
  return (
    <span className={cx('yildizlar', className)} role="img" aria-label={translate('card.rating', { count: value })} data-yildiz={value}>
      {'★'.repeat(value)}
    </span>
  );
}

/** Sets a rating; choosing the rating a clip already has clears it. */
export function StarControl({ value, onRate }: { value: number; onRate(next: number): void }) {
  return (
    <span className="yildiz-secici" role="group" aria-label={translate('card.rating_control')}>
      {STAR_CHOICES.map((n) => (
        <button
          key={n}
          type="button"
          className={cx('yildiz', n <= value && 'yildiz-dolu')}
          aria-pressed={n === value}
          aria-label={translate('card.rate', { count: n })}
          onClick={(event) => {
            event.stopPropagation();
            onRate(n === value ? 0 : n);
          }}
        >
          {n <= value ? '★' : '☆'}
        </button>
      ))}
    </span>
  );
}
