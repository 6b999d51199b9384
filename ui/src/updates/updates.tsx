import './updates.css';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { errorText } from '../bridge/errors';
import { useServices, type PageServices } from '../bridge/services';
import { currentLanguage, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { useFloatingLayer, usePlacedBelow } from '../layers/hooks';
import { useQuestionTurn } from '../olcum/firstQuestions';
import { Button, DialogHeader } from '../widgets/widgets';
import { applyProgress, applyStatus, percent, type PopoverState, type StatusPayload } from './popover';

export interface UpdateRecord {
  version: string;
  date: string;
  url: string;
  notes: string;
  mac?: { url: string; size: number; sha256: string; signature: string };
}

// Settings rows (not message keys).
const settingKey = (name: 'check_enabled' | 'last_check_time' | 'prompt_dismissed') => `updates.${name}`;
const ENABLED = settingKey('check_enabled');
const LAST_CHECK = settingKey('last_check_time');
const DISMISSED = settingKey('prompt_dismissed');

export const ASK_AFTER_MS = 5000;
export const CHECK_AFTER_MS = 120000;
/** Fired with the newer update found by either check; the badge listens. */
export const UPDATE_FOUND_EVENT = 'corvak:guncelleme';

function announce(record: UpdateRecord) {
  window.dispatchEvent(new CustomEvent<UpdateRecord>(UPDATE_FOUND_EVENT, { detail: record }));
}

async function setting(services: PageServices, key: string): Promise<string | null> {
  const value = await services.invoke<string | null>('get_setting', { key });
  return typeof value === 'string' ? value : null;
}

async function dailyCheck(services: PageServices) {
  const found = await services.invoke<UpdateRecord | null>('check_for_updates', { force: false });
  if (found && typeof found === 'object' && typeof found.version === 'string') announce(found);
}

/** The consent question, shown once while checks were never allowed or refused. */
function ConsentQuestion({ dismissed, onKapat }: { dismissed: number; onKapat(): void }) {
  const services = useServices();
  const answer = (value: string) => {
    onKapat();
    services
      .invoke('set_setting', { key: ENABLED, value })
      .then(
        () => (value === '1' ? dailyCheck(services) : undefined),
        () => {},
      )
      .catch(() => {});
  };
  const later = () => {
    onKapat();
    services.invoke('set_setting', { key: DISMISSED, value: String(dismissed + 1) }).catch(() => {});
  };
  return (
    <Dialog onKapat={later} baslikId="guncelleme-soru-baslik" sinif="guncelleme-soru">
      <DialogHeader id="guncelleme-soru-baslik" title={translate('updates.ask.title')} />
      <p>{translate('updates.ask.body')}</p>
      <div className="onay-dugmeler">
        <Button onClick={later}>{translate('updates.ask.later')}</Button>
        <Button onClick={() => answer('0')}>{translate('updates.ask.no')}</Button>
        <Button variant="primary" onClick={() => answer('1')}>
          {translate('updates.ask.yes')}
        </Button>
      </div>
    </Dialog>
  );
}

/** The top bar's part: the two timers after the main view opens, the question and the badge. */
export function UpdateBadge() {
  const services = useServices();
  const [ask, setAsk] = useState<number | null>(null);
  const [found, setFound] = useState<UpdateRecord | null>(null);
  // a start-up window already on screen is answered first
  const askTurn = useQuestionTurn(ask !== null);

  useEffect(() => {
    const onFound = (event: Event) => setFound((event as CustomEvent<UpdateRecord>).detail);
    window.addEventListener(UPDATE_FOUND_EVENT, onFound);
    let alive = true;
    const askTimer = window.setTimeout(async () => {
      try {
        const [enabled, dismissedText] = await Promise.all([setting(services, ENABLED), setting(services, DISMISSED)]);
        const dismissed = Number.parseInt(dismissedText ?? '', 10);
        const count = Number.isFinite(dismissed) ? dismissed : 0;
        if (enabled === '1' || enabled === '0' || count >= 2) return;
        if (alive) setAsk(count);
      } catch {
        // unreadable settings: not asked this time
      }
    }, ASK_AFTER_MS);
    const checkTimer = window.setTimeout(() => {
      dailyCheck(services).catch(() => {});
    }, CHECK_AFTER_MS);
    return () => {
      alive = false;
      window.clearTimeout(askTimer);
      window.clearTimeout(checkTimer);
      window.removeEventListener(UPDATE_FOUND_EVENT, onFound);
    };
  }, [services]);

  const badge = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState(false);

  return (
    <>
      {found && (
        <span ref={badge} className="guncelleme-rozet-yeri">
          <Button
            variant="ghost"
            className="guncelleme-rozet"
            title={translate('updates.badge_new_version')}
            ariaLabel={`${translate('updates.badge_new_version')} v${found.version}`}
            ariaExpanded={open}
            onClick={() => setOpen((o) => !o)}
          >
            ↑ v{found.version}
          </Button>
        </span>
      )}
      {found && open && <UpdatePopover bilgi={found} anchor={badge} onKapat={() => setOpen(false)} />}
      {ask !== null && askTurn && <ConsentQuestion dismissed={ask} onKapat={() => setAsk(null)} />}
    </>
  );
}

/** The badge's pop-over: the release, and downloading, cancelling and installing it. */
export function UpdatePopover({ bilgi, anchor, onKapat }: { bilgi: UpdateRecord; anchor: RefObject<HTMLElement | null>; onKapat(): void }) {
  const services = useServices();
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<PopoverState>({ tur: 'bos' });
  const installing = state.tur === 'kuruluyor';
  useFloatingLayer([box, anchor], { onKapat, kapanabilir: !installing });

  useEffect(() => {
    const version = bilgi.version;
    setState({ tur: 'bos' });
    const stopStatus = services.dinle('guncelleme-durumu', (p) => setState((s) => applyStatus(s, (p ?? {}) as StatusPayload, version)));
    const stopProgress = services.dinle('guncelleme-ilerleme', (p) => setState((s) => applyProgress(s, (p ?? {}) as StatusPayload)));
    let alive = true;
    services.invoke<StatusPayload>('update_status').then(
      (answer) => {
        if (alive && answer && answer.tur !== 'bos') setState((s) => applyStatus(s, answer, version));
      },
      () => {},
    );
    return () => {
      alive = false;
      stopStatus();
      stopProgress();
    };
  }, [services, bilgi.version]);

  usePlacedBelow(box, () => anchor.current);

  const download = () => {
    setState({ tur: 'iniyor', inen: 0, toplam: bilgi.mac?.size ?? 0 });
    services.invoke<string>('update_download', { bilgi }).then(
      (answer) => {
        if (answer === 'hazir') setState({ tur: 'hazir' });
        else if (answer === 'iptal') setState({ tur: 'bos' });
      },
      (failure) => setState({ tur: 'hata', mesaj: errorText(failure) }),
    );
  };
  const cancel = () => {
    services.invoke('update_cancel').catch(() => {});
  };
  const install = () => {
    setState({ tur: 'kuruluyor' });
    services.invoke('update_install').catch((failure) => setState({ tur: 'hata', mesaj: errorText(failure) }));
  };
  const openPage = () => {
    services.invoke('open_url', { url: bilgi.url }).catch(() => {});
    onKapat();
  };

  let line: string | null = null;
  if (state.tur === 'iniyor') line = translate('updates.downloading', { percent: percent(state.inen, state.toplam) });
  else if (state.tur === 'hazir') line = translate('updates.ready_to_install');
  else if (state.tur === 'kuruluyor') line = translate('updates.installing');
  else if (state.tur === 'hata') line = state.mesaj;

  let main;
  if (!bilgi.mac || state.tur === 'hata')
    main = (
      <Button variant="primary" onClick={openPage}>
        {translate('updates.open_download_page')}
      </Button>
    );
  else if (state.tur === 'hazir' || installing)
    main = (
      <Button variant="primary" onClick={install} disabledReason={installing ? translate('updates.installing') : undefined}>
        {translate('updates.restart_to_install')}
      </Button>
    );
  else if (state.tur === 'iniyor') main = <Button onClick={cancel}>{translate('updates.cancel_download')}</Button>;
  else
    main = (
      <Button variant="primary" onClick={download}>
        {translate('updates.install_now')}
      </Button>
    );

  return (
    <div ref={box} className="guncelleme-panel" role="dialog" aria-label={translate('updates.badge_new_version')}>
      <header>
        <h2>{translate('updates.title_version', { version: bilgi.version })}</h2>
        <span className="soluk">{bilgi.date}</span>
      </header>
      <p className="guncelleme-notlar">{bilgi.notes}</p>
      {line !== null && (
        <p role="status" className={state.tur === 'hata' ? 'guncelleme-durum guncelleme-hata' : 'guncelleme-durum'}>
          {line}
        </p>
      )}
      <div className="onay-dugmeler">
        <Button onClick={onKapat} disabledReason={installing ? translate('updates.installing') : undefined}>
          {translate('common.close')}
        </Button>
        {main}
      </div>
    </div>
  );
}

type NowState = { tur: 'bos' } | { tur: 'sorguda' } | { tur: 'yeni'; version: string } | { tur: 'guncel' } | { tur: 'ulasilamadi' };

/** The settings section: the switch and checking at once. */
export function UpdateSettingsRow() {
  const services = useServices();
  const [enabled, setEnabled] = useState(false);
  const [last, setLast] = useState<number | null>(null);
  const [now, setNow] = useState<NowState>({ tur: 'bos' });

  useEffect(() => {
    let alive = true;
    setting(services, ENABLED).then(
      (v) => alive && setEnabled(v === '1'),
      () => {},
    );
    setting(services, LAST_CHECK).then(
      (v) => {
        const n = v !== null && /^\+?\d+$/.test(v) ? Number(v) : null;
        if (alive) setLast(n);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [services]);

  const toggle = () => {
    const next = !enabled;
    setEnabled(next);
    services.invoke('set_setting', { key: ENABLED, value: next ? '1' : '0' }).catch(() => setEnabled(!next));
  };
  const checkNow = async () => {
    setNow({ tur: 'sorguda' });
    try {
      const answer = await services.invoke<{ durum: string; bilgi?: UpdateRecord }>('check_for_updates_now');
      if (answer?.durum === 'yeni' && answer.bilgi) {
        setNow({ tur: 'yeni', version: answer.bilgi.version });
        announce(answer.bilgi);
      } else if (answer?.durum === 'guncel') setNow({ tur: 'guncel' });
      else setNow({ tur: 'ulasilamadi' });
      if (answer?.durum === 'yeni' || answer?.durum === 'guncel') setLast(Math.floor(Date.now() / 1000));
    } catch {
      setNow({ tur: 'ulasilamadi' });
    }
  };

  let status: string;
  if (now.tur === 'sorguda') status = translate('updates.checking');
  else if (now.tur === 'yeni') status = translate('updates.title_version', { version: now.version });
  else if (now.tur === 'guncel') status = translate('updates.up_to_date');
  else if (now.tur === 'ulasilamadi') status = translate('updates.unreachable');
  else if (last !== null) status = translate('updates.last_check', { time: new Date(last * 1000).toLocaleString(currentLanguage()) });
  else status = translate('updates.never_checked');

  return (
    <section className="ayar-bolum guncelleme-ayar" aria-labelledby="guncelleme-ayar-baslik">
      <h3 id="guncelleme-ayar-baslik">{translate('ayar.guncelleme.baslik')}</h3>
      <p>{translate('ayar.guncelleme.yardim')}</p>
      <label>
        <input type="checkbox" role="switch" checked={enabled} onChange={toggle} />
        {translate('ayar.guncelleme.haber')}
      </label>
      <div className="guncelleme-simdi">
        <span>{translate('ayar.guncelleme.son')}</span>
        <Button onClick={checkNow} disabled={now.tur === 'sorguda'}>
          {translate('ayar.guncelleme.bak')}
        </Button>
        <p role="status">{status}</p>
      </div>
    </section>
  );
}
