import { useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { translate } from '../i18n/i18n';
import { cx } from '../widgets/cx';
import { ParentLayer, useWindowLayer } from './hooks';
import type { CloseReason } from './stack';

export interface DialogProps {
  onKapat(reason: CloseReason): void;
  tur?: 'pencere' | 'onay';
  baslik?: string;
  baslikId?: string;
  perdeSinifi?: string;
  sinif?: string;
  kapanabilir?: boolean;
  portal?: boolean;
  children?: ReactNode;
}

export function Dialog({
  onKapat,
  tur = 'pencere',
  baslik,
  baslikId,
  perdeSinifi,
  sinif,
  kapanabilir = true,
  portal,
  children,
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const { hidden, layer } = useWindowLayer(box, { onKapat, kapanabilir, tur });
  const content = (
    <div
      className={cx('overlay', perdeSinifi, hidden && 'pencere-gizli')}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && tur === 'pencere' && kapanabilir) onKapat('disari');
      }}
    >
      <div
        ref={box}
        className={cx('modal', sinif)}
        role={tur === 'onay' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={baslikId}
        aria-label={baslikId ? undefined : baslik}
        tabIndex={-1}
      >
        <ParentLayer.Provider value={layer}>{children}</ParentLayer.Provider>
      </div>
    </div>
  );
  return portal ? createPortal(content, document.body) : content;
}

export interface ConfirmProps {
  baslik: string;
  aciklama?: ReactNode;
  uyari?: ReactNode;
  onayEtiketi: string;
  yikici?: boolean;
  sade?: boolean;
  portal?: boolean;
  onayKapali?: boolean;
  onOnay(): unknown;
  onVazgec(): void;
  children?: ReactNode;
}

let confirmSerial = 0;

/** A confirmation whose running action keeps it open and cannot be started twice. */
export function Confirm({
  baslik,
  aciklama,
  uyari,
  onayEtiketi,
  yikici,
  sade,
  portal,
  onayKapali,
  onOnay,
  onVazgec,
  children,
}: ConfirmProps) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [titleId] = useState(() => `onay-baslik-${++confirmSerial}`);

  const confirm = () => {
    if (running.current) return;
    const result = onOnay();
    if (result && typeof (result as Promise<unknown>).then === 'function') {
      running.current = true;
      setBusy(true);
      (result as Promise<unknown>).then(
        () => finish(),
        () => finish(),
      );
    }
  };
  const finish = () => {
    running.current = false;
    setBusy(false);
  };

  return (
    <Dialog
      tur="onay"
      perdeSinifi="onay-overlay"
      sinif="onay-modal"
      baslikId={titleId}
      kapanabilir={!busy}
      portal={portal}
      onKapat={() => {
        if (!running.current) onVazgec();
      }}
    >
      <h2 id={titleId}>{baslik}</h2>
      {aciklama && <p className="onay-aciklama">{aciklama}</p>}
      {children}
      {uyari && <p className="onay-uyari">{uyari}</p>}
      <div className="onay-dugmeler">
        <button type="button" data-autofocus disabled={busy} onClick={onVazgec}>
          {translate('common.cancel')}
        </button>
        <button
          type="button"
          className={sade ? 'onay-ana' : yikici ? 'tehlikeli' : 'primary'}
          disabled={busy || onayKapali}
          aria-busy={busy || undefined}
          onClick={confirm}
        >
          {onayEtiketi}
        </button>
      </div>
    </Dialog>
  );
}
