import { useState, type ButtonHTMLAttributes, type ReactNode, type Ref } from 'react';
import { translate } from '../i18n/i18n';
import { Floating } from '../layers/hooks';
import { ipucu } from '../layers/Tooltip';
import { cx } from './cx';

const VARIANT_CLASS = {
  primary: 'primary',
  secondary: '',
  ghost: 'vv-ghost',
  dolu: 'vv-dolu',
  baglanti: 'vv-bag',
  yikici: 'danger',
} as const;

export type ButtonVariant = keyof typeof VARIANT_CLASS;

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'aria-pressed' | 'aria-expanded'> {
  variant?: ButtonVariant;
  /** Disables the button and tells the user why, as its tooltip. */
  disabledReason?: string;
  ariaLabel?: string;
  ariaPressed?: boolean;
  ariaExpanded?: boolean;
}

export function Button({
  variant = 'secondary',
  disabledReason,
  ariaLabel,
  ariaPressed,
  ariaExpanded,
  className,
  title,
  disabled,
  ...rest
}: ButtonProps) {
  const tip = disabledReason ?? title;
  return (
    <button
      type="button"
      {...rest}
      {...ipucu(tip)}
      className={cx(VARIANT_CLASS[variant], className) || undefined}
      disabled={disabled || disabledReason !== undefined}
      aria-label={ariaLabel}
      aria-pressed={ariaPressed}
      aria-expanded={ariaExpanded}
    />
  );
}

export function CloseButton({ onClick, label }: { onClick(): void; label?: string }) {
  return (
    <button type="button" className="kapat-dugmesi" aria-label={label ?? translate('common.close_window')} onClick={onClick}>
      ×
    </button>
  );
}

/** A line that tells the user what went wrong, read out by screen readers as it appears. */
export function ErrorLine({ as = 'p', ref, children }: { as?: 'p' | 'span'; ref?: Ref<HTMLParagraphElement>; children: ReactNode }) {
  if (as === 'span')
    return (
      <span className="hata-metni" role="alert">
        {children}
      </span>
    );
  return (
    <p ref={ref} className="hata-metni" role="alert">
      {children}
    </p>
  );
}

/**
 * A dialog's title row: `before` (a badge), the heading that names the dialog
 * through `id`, `children` (a counter, a button of its own), then the close
 * button when `onClose` is given.
 */
export function DialogHeader({
  id,
  title,
  level = 'h2',
  onClose,
  before,
  children,
}: {
  id?: string;
  title: ReactNode;
  level?: 'h2' | 'h3';
  onClose?: () => void;
  before?: ReactNode;
  children?: ReactNode;
}) {
  const Heading = level;
  return (
    <header className="pencere-baslik">
      {before}
      <Heading id={id}>{title}</Heading>
      {children}
      {onClose && <CloseButton onClick={onClose} />}
    </header>
  );
}

export function IconButton({
  icon,
  label,
  tone,
  ...rest
}: { icon: ReactNode; label: string; tone?: 'yikici' } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...rest}
      className={cx('ikon-dugme', tone === 'yikici' && 'ikon-yikici', rest.className)}
      aria-label={label}
      {...ipucu(label, { yalnizGorsel: true })}
    >
      {icon}
    </button>
  );
}

export type ChipTone = 'sessiz' | 'klasor' | 'kararsiz' | 'reddet' | 'uretilmis';

export function Chip({ tone, children }: { tone?: ChipTone; children: ReactNode }) {
  return <span className={cx('vv-chip', tone && `vv-chip-${tone}`)}>{children}</span>;
}

const STEPS = ['kopya', 'dogrulama', 'disk', 'katalog', 'onizleme', 'disa_aktarma', 'duraklatildi', 'disk_ayrildi', 'karsilastir'];

export function stepSentenceKey(step: string | undefined): string {
  const name = step === 'okuma' ? 'karsilastir' : step;
  return `ilerleme.cumle.${name && STEPS.includes(name) ? name : 'kopya'}`;
}

/** The remaining-time text of a job, or null when there is nothing useful to say. */
export function remainingText(running: boolean, ratio: number, seconds: number | null | undefined): string | null {
  if (!running) return null;
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) {
    return ratio >= 0.99 ? null : translate('ilerleme.hesaplaniyor');
  }
  if (seconds < 60) return translate('ilerleme.kalan_az');
  return translate('ilerleme.kalan_dk', { count: Math.max(1, Math.round(seconds / 60)) });
}

export interface ProgressCardProps {
  ad: string;
  oran: number;
  adim?: string;
  kalanSaniye?: number | null;
  calisiyor: boolean;
  duraklatildi?: boolean;
  yerel?: boolean;
  kompakt?: boolean;
  ayrintilar?: ReactNode;
}

export function ProgressCard({ ad, oran, adim, kalanSaniye, calisiyor, duraklatildi, yerel, kompakt, ayrintilar }: ProgressCardProps) {
  const ratio = Math.min(1, Math.max(0, Number.isFinite(oran) ? oran : 0));
  const percent = Math.floor(ratio * 100);
  const sentence = translate(stepSentenceKey(adim));
  const remaining = remainingText(calisiyor, ratio, kalanSaniye);
  const percentText = translate('makine.yuzde', { yuzde: percent });
  return (
    <div
      className={cx(
        'ilerleme-kart',
        kompakt && 'ilerleme-kompakt',
        duraklatildi && 'ilerleme-duraklatildi',
        !calisiyor && 'ilerleme-durgun',
      )}
    >
      <div className="ilerleme-ust">
        <span className="ilerleme-ad">{ad}</span>
        {!kompakt && <span className="ilerleme-yuzde">{percentText}</span>}
      </div>
      <progress className="ilerleme-cubuk" max={100} value={percent} aria-label={ad} aria-valuetext={sentence} />
      <div className="ilerleme-alt">
        <span className="ilerleme-cumle">{sentence}</span>
        {kompakt && <span className="ilerleme-yuzde">{percentText}</span>}
        {remaining && <span className="ilerleme-kalan">{remaining}</span>}
      </div>
      {yerel && <p className="ilerleme-not">{translate('ilerleme.yerel')}</p>}
      {ayrintilar && <ProgressDetails>{ayrintilar}</ProgressDetails>}
    </div>
  );
}

function ProgressDetails({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="ilerleme-ayrinti-yeri">
      <Button variant="baglanti" ariaExpanded={open} onClick={() => setOpen(!open)}>
        {translate('ilerleme.ayrintilar')}
      </Button>
      {open && (
        <Floating className="yuzen-kutu" onKapat={() => setOpen(false)}>
          {children}
        </Floating>
      )}
    </span>
  );
}

export interface RowProps {
  mark?: ReactNode;
  title: ReactNode;
  second?: ReactNode;
  trailing?: ReactNode;
  onAction?(): void;
}

export function Row({ mark, title, second, trailing, onAction }: RowProps) {
  const body = (
    <>
      {mark && <span className="satir-isaret">{mark}</span>}
      <span className="satir-govde">
        <span className="satir-baslik">{title}</span>
        {second && <span className="satir-ikinci">{second}</span>}
      </span>
      {trailing && <span className="satir-son">{trailing}</span>}
    </>
  );
  return onAction ? (
    <button type="button" className="satir" onClick={onAction}>
      {body}
    </button>
  ) : (
    <div className="satir">{body}</div>
  );
}
