import { translate } from '../i18n/i18n';

export const PAGE_VERSION = '0.9.1';

export function Logo() {
  return (
    <svg className="logo" viewBox="0 0 48 48" aria-hidden="true">
      <rect x="4" y="10" width="30" height="28" rx="5" fill="none" stroke="currentColor" strokeWidth="3" />
      <path d="M34 20l10-6v20l-10-6z" fill="currentColor" />
      <circle cx="19" cy="24" r="6" fill="none" stroke="currentColor" strokeWidth="3" />
    </svg>
  );
}

/** What the user sees while the library opens; it paints on the page background, so no white frame. */
export function StartCard() {
  return (
    <div
      className="baslangic-kart"
      role="status"
      aria-live="polite"
      aria-label={`${translate('startup.preparing')} · ${translate('startup.offline_badge')}`}
    >
      <Logo />
      <h1 className="baslangic-ad">{translate('app.name').toUpperCase()}</h1>
      <p className="baslangic-alt">{translate('startup.subtitle')}</p>
      <p className="baslangic-durum">{translate('startup.catalog_opening')}</p>
      <progress className="baslangic-cubuk" max={1} value={1} />
      <p className="baslangic-surum">v{PAGE_VERSION}</p>
      <p className="baslangic-yapimci">{translate('startup.maker_note')}</p>
      <p className="baslangic-ag">{translate('startup.network_note')}</p>
    </div>
  );
}
