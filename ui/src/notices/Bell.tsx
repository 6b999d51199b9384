import './notices.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useServices } from '../bridge/services';
import { currentLocale, translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { Floating, usePlacedBelow } from '../layers/hooks';
import { cx } from '../widgets/cx';
import { Button, CloseButton } from '../widgets/widgets';
import { runAction } from './actions';
import { readUnfinishedDownloads } from './downloads';
import type { NotificationCenter, CenterState } from './center';
import { bellMark, panelSections, toastContent } from './display';
import { raiseError } from './store';
import type { DisplayedNotice, NoticeAction } from './types';

const TOAST_MS = 5000;

function timeText(ms: number): string {
  return new Intl.DateTimeFormat(currentLocale(), { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' }).format(ms);
}

function useRunAction(onOpenSettings: () => void) {
  const services = useServices();
  return useCallback(
    (action: NoticeAction) =>
      runAction(action.id, action.veri, {
        services,
        fail: (e) => raiseError(e),
        openSettings: onOpenSettings,
        rereadDownloads: () => void readUnfinishedDownloads(services),
      }),
    [services, onOpenSettings],
  );
}

function NoticeRow({ notice, neutral, onAction }: { notice: DisplayedNotice; neutral: boolean; onAction(a: NoticeAction): void }) {
  const [open, setOpen] = useState(false);
  return (
    <li className={cx('bildirim-satir', `ton-${neutral ? 'notr' : notice.ton}`, notice.okunmadi && 'bildirim-okunmadi')}>
      <p className="bildirim-metin">{notice.mesaj}</p>
      <div className="bildirim-alt">
        {notice.zaman > 0 && <time className="soluk">{timeText(notice.zaman)}</time>}
        {notice.tekrar > 1 && <span className="soluk">{translate('notifications.repeated', { count: notice.tekrar })}</span>}
        {notice.eylem && (
          <Button variant="baglanti" onClick={() => onAction(notice.eylem!)}>
            {notice.eylem.etiket}
          </Button>
        )}
      </div>
      {notice.ayrinti && (
        <div className="bildirim-ayrinti">
          <Button variant="baglanti" ariaExpanded={open} onClick={() => setOpen(!open)}>
            {translate('notifications.details')}
          </Button>
          {open && <pre>{notice.ayrinti}</pre>}
        </div>
      )}
    </li>
  );
}

export function BellPanel({
  center,
  state,
  onAction,
  onKapat,
  anchor,
}: {
  center: NotificationCenter;
  state: CenterState;
  onAction(a: NoticeAction): void;
  onKapat(): void;
  anchor: HTMLElement | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [clearing, setClearing] = useState(false);
  const { attention, recent } = panelSections(state.kayitlar);
  const storedShown = state.kayitlar.some((n) => n.gecmis);

  // every change of the unread rows while the panel is open marks them read
  const unreadKey = state.rows
    .filter((r) => r.okundu === 0)
    .map((r) => `${r.id}:${r.tekrar}`)
    .join(',');
  useEffect(() => {
    if (unreadKey) center.okunduYap();
  }, [unreadKey, center]);

  usePlacedBelow(box, () => anchor);

  return (
    <Floating className="bildirim-panel-yeri" onKapat={onKapat}>
      <div ref={box} className="bildirim-panel" role="dialog" aria-labelledby="bildirim-baslik">
        <header className="bildirim-ust">
          <h2 id="bildirim-baslik">{translate('notifications.title')}</h2>
          <Button
            variant="ghost"
            disabled={!storedShown || clearing}
            onClick={() => {
              setClearing(true);
              center.temizle().finally(() => setClearing(false));
            }}
          >
            {translate('notifications.clear')}
          </Button>
        </header>
        {state.kaynakHatasi && (
          <div className="bildirim-hata" role="alert">
            <span>{translate('notifications.storage_error')}</span>
            <Button variant="baglanti" onClick={() => center.yenile()}>
              {translate('common.retry')}
            </Button>
          </div>
        )}
        {state.kayitlar.length === 0 ? (
          <p className="bildirim-bos soluk">{translate('notifications.empty')}</p>
        ) : (
          <>
            {attention.length > 0 && (
              <section>
                <h3>{translate('notifications.needs_attention')}</h3>
                <ul>
                  {attention.map((n) => (
                    <NoticeRow key={n.id} notice={n} neutral={false} onAction={onAction} />
                  ))}
                </ul>
                <p className="bildirim-not soluk">{translate('notifications.clear_note')}</p>
              </section>
            )}
            {recent.length > 0 && (
              <section>
                <h3>{translate('notifications.recent')}</h3>
                <ul>
                  {recent.map((n) => (
                    <NoticeRow key={n.id} notice={n} neutral onAction={onAction} />
                  ))}
                </ul>
              </section>
            )}
          </>
        )}
      </div>
    </Floating>
  );
}

export function Toast({ notice, onAction, onHide }: { notice: DisplayedNotice; onAction(a: NoticeAction): void; onHide(): void }) {
  const box = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const content = toastContent(notice);
  const hide = useRef(onHide);
  hide.current = onHide;

  const arm = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => hide.current(), TOAST_MS);
  }, []);
  const hold = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    arm();
    duyur(notice.mesaj, notice.ton === 'dikkat' ? 'acil' : 'nazik');
    return hold;
  }, [notice.id, notice.mesaj, notice.ton, arm]);

  const leave = () => {
    const inside = box.current?.matches(':hover') || box.current?.contains(document.activeElement);
    if (!inside) arm();
  };
  return (
    <div
      ref={box}
      className={cx('tost', `ton-${notice.ton}`)}
      onPointerEnter={hold}
      onPointerLeave={leave}
      onFocus={hold}
      onBlur={(e) => {
        if (!box.current?.contains(e.relatedTarget as Node | null)) leave();
      }}
    >
      <div className="tost-ust soluk">
        <span>{translate('app.name')}</span>
        <span>{translate('bildirim.simdi')}</span>
        <CloseButton onClick={onHide} />
      </div>
      <p className="tost-baslik">{content.baslik}</p>
      {content.govde && <p className="tost-govde">{content.govde}</p>}
      {content.eylem && (
        <Button variant="baglanti" onClick={() => onAction(content.eylem!)}>
          {content.eylem.etiket}
        </Button>
      )}
    </div>
  );
}

/** The bell of the top bar with its panel, and the toast beside it. */
export function NoticeBell({ center, state, onOpenSettings }: { center: NotificationCenter; state: CenterState; onOpenSettings(): void }) {
  const [open, setOpen] = useState(false);
  const bell = useRef<HTMLButtonElement>(null);
  const run = useRunAction(onOpenSettings);
  const mark = bellMark(state.kayitlar, state.kaynakHatasi);
  const candidate = state.kayitlar.find((n) => n.tost) ?? null;

  useEffect(() => {
    // opening the panel takes the place of every waiting toast
    if (open) for (const n of state.kayitlar) if (n.tost) center.dropToast(n.id);
  }, [open, state.kayitlar, center]);

  const label =
    mark === 'decision'
      ? translate('notifications.decision_pending')
      : mark === 'dot'
        ? translate('notifications.unread')
        : translate('notifications.title');
  return (
    <>
      <button ref={bell} type="button" className="vv-ghost zil" aria-label={label} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
          <path d="M8 1.5a4 4 0 0 0-4 4V9L2.5 11.5h11L12 9V5.5a4 4 0 0 0-4-4zM6.5 13a1.5 1.5 0 0 0 3 0z" fill="currentColor" />
        </svg>
        {mark !== 'none' && <span className={cx('zil-nokta', mark === 'decision' && 'zil-karar')} aria-hidden="true" />}
      </button>
      {open && <BellPanel center={center} state={state} onAction={run} onKapat={() => setOpen(false)} anchor={bell.current} />}
      {!open && candidate && <Toast key={candidate.id} notice={candidate} onAction={run} onHide={() => center.dropToast(candidate.id)} />}
    </>
  );
}
