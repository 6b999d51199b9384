import { useCallback, useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { DiskMenu } from './DiskMenu';
import { ImportScreen, useRunState } from './ImportScreen';
import { importRun } from './run';
import { DropVeil } from './DropVeil';
import './import.css';

/** The window event that the toolbar's import button, Ctrl+O, the File menu and the welcome screen send. */
export const IMPORT_EVENT = 'corvak:ice-aktar';

/** True while the import screen's transfer runs (the toolbar's button says so). */
export function useImportBusy(): boolean {
  return useRunState().hal === 'calisiyor';
}

/**
 * The files done and in all of the import screen's running transfer, summed
 * over its sources; null when nothing runs or no source has reported yet.
 */
export function useTransferFiles(): { done: number; total: number } | null {
  const run = useRunState();
  if (run.hal !== 'calisiyor' || run.rows.length === 0) return null;
  return run.rows.reduce((sum, row) => ({ done: sum.done + row.done, total: sum.total + row.total }), { done: 0, total: 0 });
}

/** Opens the import screen on its event, feeds it the progress events and holds the footer's disk menu. */
export function ImportHost({ onRelist }: { onRelist(): void }) {
  const services = useServices();
  const [open, setOpen] = useState(false);
  const [dropped, setDropped] = useState<string[] | null>(null);
  const run = useRunState();
  const onDrop = useCallback((paths: string[]) => {
    setDropped(paths);
    setOpen(true);
  }, []);
  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener(IMPORT_EVENT, onOpen);
    return () => window.removeEventListener(IMPORT_EVENT, onOpen);
  }, []);
  useEffect(() => services.dinle('iceaktar-ilerleme', (payload) => importRun.progress(payload)), [services]);
  useEffect(() => {
    const stops = [
      services.dinle('aktarim-surdu', (payload) => {
        importRun.resumed((payload as { komut?: unknown } | null)?.komut);
        // The resumed copy shows where it runs; the user may close the screen again.
        if (importRun.current().resumed && importRun.busy()) setOpen(true);
      }),
      services.dinle('aktarim-surdu-bitti', (payload) => importRun.resumeEnded(payload)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [services]);
  // A run that ended while the screen was closed shows its result.
  const show = open || run.hal === 'bitti';
  return (
    <>
      {show && (
        <ImportScreen
          key={dropped ? dropped.join('\n') : ''}
          dropped={dropped ?? undefined}
          onKapat={() => {
            setOpen(false);
            setDropped(null);
            importRun.clear();
          }}
          onRelist={onRelist}
        />
      )}
      <DiskMenu />
      <DropVeil onDrop={onDrop} />
    </>
  );
}
