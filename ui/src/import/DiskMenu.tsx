import { useEffect, useRef, useState } from 'react';
import { normalizeError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { raiseReport } from '../notices/store';
import { formatBytes } from '../transfer/quickCopy';
import { Button, ErrorLine } from '../widgets/widgets';
import { rowsWithPath } from './read';

export const DISK_POLL_MS = 3000;

export interface MountedDisk {
  yol: string;
  ad: string;
  kart: boolean;
  kapasite: number;
  bos: number;
}

export function readDisks(raw: unknown): MountedDisk[] {
  return rowsWithPath(raw).map((r) => ({
    yol: r.yol as string,
    ad: typeof r.ad === 'string' ? r.ad : '',
    kart: r.kart === true,
    kapasite: Number(r.kapasite) || 0,
    bos: Number(r.bos) || 0,
  }));
}

/** What an eject's refusal says: the program that holds the disk when it is known. */
export function ejectFailureText(failure: unknown): string {
  const error = normalizeError(failure);
  const program = error.params?.program;
  if (error.key === 'error.backend.volume_eject_busy' && program) return translate('import.disk.mesgul', { program: String(program) });
  return translate(error.key, error.params);
}

/** A volume that would not eject: the center keeps it as a critical report whose button tries again. */
export function raiseEjectFailure(path: string, text: string) {
  raiseReport({
    eventId: `cikmadi-${path}-${Date.now()}`,
    anahtar: 'notifications.message',
    veri: { mesaj: text },
    ejectFailed: true,
    ejectPath: path,
  });
}

/** The footer's menu of mounted external disks, each with an eject button. */
export function DiskMenu() {
  const services = useServices();
  const [disks, setDisks] = useState<MountedDisk[]>([]);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<{ yol: string; text: string } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    const ask = () => {
      if (document.visibilityState !== 'visible') return;
      services.invoke('takili_diskler').then(
        (raw) => alive && setDisks(readDisks(raw)),
        () => {},
      );
    };
    ask();
    const timer = setInterval(ask, DISK_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [services]);

  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => event.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', away);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('keydown', escape);
    };
  }, [open]);

  if (disks.length === 0) return null;
  const eject = (disk: MountedDisk) => {
    setBusy(disk.yol);
    setFailure(null);
    services.invoke<unknown>('eject_volume', { path: disk.yol }).then(
      (name) => {
        setBusy(null);
        const shown = typeof name === 'string' && name !== '' ? name : disk.ad;
        setDisks((all) => all.filter((d) => d.yol !== disk.yol));
        raiseReport({ eventId: `cikar-${disk.yol}-${Date.now()}`, anahtar: 'import.disk.cikarildi', veri: { name: shown } });
        duyur(translate('import.disk.cikarildi', { name: shown }));
      },
      (error) => {
        setBusy(null);
        setFailure({ yol: disk.yol, text: ejectFailureText(error) });
        raiseEjectFailure(disk.yol, ejectFailureText(error));
      },
    );
  };
  return (
    <div className="disk-menusu" ref={box}>
      <Button variant="ghost" ariaExpanded={open} onClick={() => setOpen((o) => !o)}>
        {translate('import.disk.menu', { count: disks.length })}
      </Button>
      {open && (
        <div className="disk-liste" role="menu" aria-label={translate('import.disk.baslik')}>
          {disks.map((disk) => (
            <div key={disk.yol} className="disk-satir" data-disk={disk.yol}>
              <span className="disk-ad">{disk.ad || disk.yol}</span>
              <span className="soluk">{translate('import.kaynak.bos', { size: formatBytes(disk.bos) })}</span>
              <Button role="menuitem" variant="ghost" disabled={busy !== null} onClick={() => eject(disk)}>
                {busy === disk.yol ? translate('import.disk.cikariliyor') : translate('import.disk.cikar')}
              </Button>
              {failure?.yol === disk.yol && <ErrorLine>{failure.text}</ErrorLine>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
