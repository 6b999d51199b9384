import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { cx } from '../widgets/cx';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { chooseFolder } from '../transfer/folders';
import {
  failedSoFar,
  NO_HASH_LIST,
  readRepairResult,
  readVerifyProgress,
  readVerifyResult,
  repairPaths,
  type MhlRepairResult,
  type MhlVerifyResult,
  type VerifyProgress,
} from './mhl';

/** Window event that opens the hash-list screen. */
export const MHL_EVENT = 'corvak:mhl-dogrula';

type Phase =
  | { tur: 'bos' }
  | { tur: 'dogruluyor'; progress: VerifyProgress | null; failed: Map<string, string> }
  | { tur: 'dogrulandi'; result: MhlVerifyResult }
  | { tur: 'onariyor'; biten: number; toplam: number; dosya: string; verified: MhlVerifyResult }
  | { tur: 'onarildi'; result: MhlRepairResult; verified: MhlVerifyResult }
  | { tur: 'hata'; text: string };

function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text === NO_HASH_LIST ? translate(NO_HASH_LIST) : errorMessage(error);
}

function FileList({ title, rows, tone }: { title: string; rows: string[]; tone?: string }) {
  if (rows.length === 0) return null;
  return (
    <section className={cx('mhl-liste', tone)}>
      <h3>
        {title} · {formatNumber(rows.length)}
      </h3>
      <ul>
        {rows.map((yol) => (
          <li key={yol}>{yol}</li>
        ))}
      </ul>
    </section>
  );
}

export function MhlScreen({ onKapat, initialFolder }: { onKapat(): void; initialFolder?: string | null }) {
  const services = useServices();
  const [folder, setFolderState] = useState<string | null>(initialFolder ?? null);
  // the buttons read the folder chosen last, even before the screen has drawn it
  const folderRef = useRef(folder);
  const setFolder = (next: string) => {
    folderRef.current = next;
    setFolderState(next);
  };
  const [phase, setPhase] = useState<Phase>({ tur: 'bos' });
  const running = useRef(false);

  useEffect(() => {
    const stops = [
      services.dinle('mhl-dogrulama', (payload) => {
        const p = readVerifyProgress(payload);
        setPhase((ph) => (ph.tur === 'dogruluyor' ? { ...ph, progress: p, failed: failedSoFar(ph.failed, p) } : ph));
      }),
      services.dinle('mhl-onarim', (payload) => {
        const p = readVerifyProgress(payload);
        setPhase((ph) => (ph.tur === 'onariyor' ? { ...ph, biten: p.biten, toplam: p.toplam, dosya: p.dosya } : ph));
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [services]);

  const pick = async () => {
    const chosen = await chooseFolder(services, translate('mhl.choose'), folderRef.current).catch(() => null);
    if (chosen) {
      setFolder(chosen);
      setPhase({ tur: 'bos' });
    }
  };

  const verify = async () => {
    const folder = folderRef.current;
    if (!folder || running.current) return;
    running.current = true;
    setPhase({ tur: 'dogruluyor', progress: null, failed: new Map() });
    try {
      setPhase({ tur: 'dogrulandi', result: readVerifyResult(await services.invoke('mhl_dogrula', { yol: folder })) });
    } catch (error) {
      setPhase({ tur: 'hata', text: failureText(error) });
    } finally {
      running.current = false;
    }
  };

  const repair = async (verified: MhlVerifyResult) => {
    const folder = folderRef.current;
    if (!folder || running.current) return;
    const dosyalar = repairPaths(verified);
    running.current = true;
    setPhase({ tur: 'onariyor', biten: 0, toplam: dosyalar.length, dosya: '', verified });
    try {
      setPhase({ tur: 'onarildi', result: readRepairResult(await services.invoke('mhl_onar', { yol: folder, dosyalar })), verified });
    } catch (error) {
      setPhase({ tur: 'hata', text: failureText(error) });
    } finally {
      running.current = false;
    }
  };

  const stop = () => runQuietly(() => services.invoke('mhl_dogrula_durdur'));
  const busy = phase.tur === 'dogruluyor' || phase.tur === 'onariyor';

  return (
    <Dialog onKapat={onKapat} baslikId="mhl-baslik" sinif="mhl-ekran" kapanabilir={!busy}>
      <DialogHeader id="mhl-baslik" title={translate('mhl.title')} onClose={busy ? undefined : onKapat} />
      <div className="mhl-klasor">
        <span className={cx('mhl-yol', !folder && 'soluk')}>{folder ?? translate('mhl.no_folder')}</span>
        <Button onClick={pick} disabled={busy}>
          {translate('mhl.choose')}
        </Button>
        <Button
          variant="primary"
          data-autofocus
          disabledReason={folder ? undefined : translate('mhl.no_folder')}
          disabled={busy}
          onClick={verify}
        >
          {translate('mhl.verify')}
        </Button>
      </div>

      {phase.tur === 'dogruluyor' && (
        <div className="mhl-ilerleme">
          <progress
            max={Math.max(1, phase.progress?.toplam ?? 1)}
            value={phase.progress?.biten ?? 0}
            aria-label={translate('mhl.verifying')}
          />
          <p>
            {phase.progress
              ? translate('mhl.progress', { n: formatNumber(phase.progress.biten), count: phase.progress.toplam })
              : translate('mhl.waiting')}
          </p>
          {phase.progress?.dosya && <p className="soluk mhl-dosya">{phase.progress.dosya}</p>}
          {phase.failed.size > 0 && <p className="hata-metni">{translate('mhl.failed_so_far', { count: phase.failed.size })}</p>}
          <Button onClick={stop}>{translate('mhl.stop')}</Button>
        </div>
      )}

      {phase.tur === 'dogrulandi' && <VerifyResult result={phase.result} onRepair={() => repair(phase.result)} />}

      {phase.tur === 'onariyor' && (
        <div className="mhl-ilerleme">
          <progress max={Math.max(1, phase.toplam)} value={phase.biten} aria-label={translate('mhl.repairing')} />
          <p>{translate('mhl.repair_progress', { n: formatNumber(phase.biten), toplam: formatNumber(phase.toplam) })}</p>
          {phase.dosya && <p className="soluk mhl-dosya">{phase.dosya}</p>}
          <Button onClick={stop}>{translate('mhl.stop')}</Button>
        </div>
      )}

      {phase.tur === 'onarildi' && <RepairResult result={phase.result} />}

      {phase.tur === 'hata' && <ErrorLine>{phase.text}</ErrorLine>}
    </Dialog>
  );
}

function VerifyResult({ result, onRepair }: { result: MhlVerifyResult; onRepair(): void }) {
  const failed = result.degismis.length + result.eksik.length + result.okunamayan.length;
  const unchecked = result.denetlenmeyen.map((r) => r.yol);
  return (
    <div className="mhl-sonuc">
      <p className={cx('sonuc-ana', failed > 0 && 'hata-metni')} role="status">
        {failed === 0 && !result.durduruldu && unchecked.length === 0
          ? translate('mhl.all_intact', { count: result.saglam })
          : translate('mhl.summary', { saglam: formatNumber(result.saglam), count: result.toplam })}
      </p>
      {result.durduruldu && <p>{translate('mhl.stopped')}</p>}
      <FileList title={translate('mhl.changed')} rows={result.degismis.map((r) => r.yol)} tone="mhl-hata" />
      <FileList title={translate('mhl.missing')} rows={result.eksik.map((r) => r.yol)} tone="mhl-hata" />
      <FileList title={translate('mhl.unreadable')} rows={result.okunamayan.map((r) => r.yol)} tone="mhl-hata" />
      <FileList title={translate('mhl.unchecked')} rows={unchecked} />
      {unchecked.length > 0 && <p className="soluk">{translate('mhl.unchecked_hint')}</p>}
      {failed > 0 && (
        <div className="onay-dugmeler">
          <p className="soluk">{translate('mhl.repair_hint')}</p>
          <Button variant="primary" onClick={onRepair}>
            {translate('mhl.repair', { count: failed })}
          </Button>
        </div>
      )}
    </div>
  );
}

function RepairResult({ result }: { result: MhlRepairResult }) {
  return (
    <div className="mhl-sonuc">
      <p className="sonuc-ana" role="status">
        {translate('mhl.repaired', { count: result.onarilan.length })}
      </p>
      {result.durduruldu && <p>{translate('mhl.stopped')}</p>}
      {result.mhl_hatasi && <p className="hata-metni">{translate('mhl.manifest_failed', { error: result.mhl_hatasi })}</p>}
      <FileList title={translate('mhl.repaired_files')} rows={result.onarilan} />
      {result.atlanan.length > 0 && (
        <section className="mhl-liste mhl-hata">
          <h3>
            {translate('mhl.skipped')} · {formatNumber(result.atlanan.length)}
          </h3>
          <ul>
            {result.atlanan.map((s) => (
              <li key={s.yol}>
                {s.yol}: {translate(`mhl.reason.${s.neden}`)}
                {s.disk && ` (${translate('mhl.disk_not_connected', { disk: s.disk })})`}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
