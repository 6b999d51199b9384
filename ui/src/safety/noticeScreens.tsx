import { useEffect, useRef, useState } from 'react';
import { useServices, type PageServices } from '../bridge/services';
import { offerLinkProject, readExportEnd, type ExportEnd } from '../export/delivery';
import { EXPORT_END_EVENT } from '../export/ExportLayer';
import { ejectFailureText, raiseEjectFailure } from '../import/DiskMenu';
import { formatNumber, translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { Dialog } from '../layers/Dialog';
import { lastPathPart } from '../machine/rows';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { raiseReport } from '../notices/store';
import type { Target } from '../nav/navigation';
import { CAMERAS_EVENT } from '../sources/Cameras';
import { shortPath } from '../transfer/halfDone';
import { Button, DialogHeader } from '../widgets/widgets';

const detailOf = (e: Event) => ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;

/**
 * The notice actions that move the library or open a panel of the shell:
 * short clips and unreadable clips are places in the library, the camera
 * manager and the plugins panel are opened.
 */
export function useNoticeScreens({ go, openPlugins }: { go(target: Target): void; openPlugins(): void }) {
  const live = useRef({ go, openPlugins });
  live.current = { go, openPlugins };
  useEffect(() => {
    const onAction = (e: Event) => {
      const { eylem } = detailOf(e);
      if (eylem === 'show_short_clips') live.current.go({ tur: 'kisaKlipler' });
      else if (eylem === 'show_broken') live.current.go({ tur: 'cekim', kapsam: 'broken' });
      else if (eylem === 'camera_clock_fix') window.dispatchEvent(new CustomEvent(CAMERAS_EVENT));
      else if (eylem === 'setup_open' || eylem === 'retry_model_setup') live.current.openPlugins();
    };
    window.addEventListener(SCREEN_ACTION_EVENT, onAction);
    return () => window.removeEventListener(SCREEN_ACTION_EVENT, onAction);
  }, []);
}

/** Ejects a volume a notice named; the outcome is a report again, a failed one offering another try. */
export async function ejectFromNotice(services: PageServices, path: string, name?: unknown): Promise<void> {
  const fallback = typeof name === 'string' && name !== '' ? name : lastPathPart(path) || translate('disk.name');
  try {
    const answered = await services.invoke<unknown>('eject_volume', { path });
    const shown = typeof answered === 'string' && answered !== '' ? answered : fallback;
    raiseReport({ eventId: `cikar-${path}-${Date.now()}`, anahtar: 'import.disk.cikarildi', veri: { name: shown } });
    duyur(translate('import.disk.cikarildi', { name: shown }));
  } catch (failure) {
    raiseEjectFailure(path, ejectFailureText(failure));
  }
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A finished export handed to the center: its counts decide the level, its result opens the report. */
export function reportExportEnd(end: ExportEnd) {
  const failed = count(end.sonuc.failed);
  const moved = count(end.sonuc.moved);
  const editorProject = end.kurgu ? { ids: end.kurgu.ids, project: end.kurgu.project, program: end.kurgu.program } : undefined;
  raiseReport({
    eventId: `disa-${end.hedef}-${Date.now()}`,
    anahtar: end.durum === 'tamamlandi' ? 'export.result.done' : 'export.result.left',
    exportResult: { sonuc: end.sonuc, hedef: end.hedef, proje: end.proje, durum: end.durum },
    editorProject,
    destination: end.hedef,
    exportFailed: failed > 0 && moved === 0,
    exportProblems: failed,
    incomplete: end.durum !== 'tamamlandi',
  });
}

interface ShownReport {
  end: ExportEnd;
  editorProject: { ids: number[]; project: string; program: string } | null;
}

function readEditorProject(v: unknown): ShownReport['editorProject'] {
  if (!v || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  if (!Array.isArray(p.ids) || typeof p.program !== 'string' || p.program === '') return null;
  const ids = p.ids.filter((id): id is number => Number.isInteger(id));
  return ids.length > 0 ? { ids, project: typeof p.project === 'string' ? p.project : '', program: p.program } : null;
}

/**
 * Hands finished exports to the center and answers the notice actions that
 * need a screen of their own here: the export report and the eject.
 */
export function NoticeReportsHost() {
  const services = useServices();
  const [report, setReport] = useState<ShownReport | null>(null);

  useEffect(
    () =>
      services.dinle(EXPORT_END_EVENT, (payload) => {
        const end = readExportEnd(payload);
        if (end) reportExportEnd(end);
      }),
    [services],
  );

  useEffect(() => {
    const onAction = (e: Event) => {
      const d = detailOf(e);
      if (d.eylem === 'eject' && typeof d.path === 'string' && d.path !== '') void ejectFromNotice(services, d.path, d.name);
      if (d.eylem !== 'show_export_report') return;
      const raw = (d.exportResult ?? {}) as Record<string, unknown>;
      const end = readExportEnd({ ...raw, hedef: raw.hedef ?? d.destination });
      if (end) setReport({ end, editorProject: readEditorProject(d.editorProject) });
    };
    window.addEventListener(SCREEN_ACTION_EVENT, onAction);
    return () => window.removeEventListener(SCREEN_ACTION_EVENT, onAction);
  }, [services]);

  if (!report) return null;
  const s = report.end.sonuc;
  const n = (k: string) => formatNumber(count(s[k]));
  const close = () => setReport(null);
  return (
    <Dialog onKapat={close} baslikId="disa-rapor-baslik" sinif="guvenlik-kucuk">
      <DialogHeader id="disa-rapor-baslik" title={translate('export.report_title')} onClose={close} />
      <div className="disa-sonuc" data-sonuc="export_report" role="status">
        <p>{translate(report.end.durum === 'tamamlandi' ? 'export.result.done' : 'export.result.left')}</p>
        <p>
          {translate('export.result.counts', { moved: n('moved'), verified: n('verified'), skipped: n('skipped'), failed: n('failed') })}
        </p>
      </div>
      <div className="onay-dugmeler">
        {report.editorProject && (
          <Button onClick={() => offerLinkProject({ ...report.end, kurgu: report.editorProject })}>
            {translate('export.report_project')}
          </Button>
        )}
        {report.end.hedef && (
          <Button variant="baglanti" onClick={() => services.invoke('reveal_in_folder', { path: report.end.hedef }).catch(() => {})}>
            {translate('export.result.reveal', { folder: shortPath(report.end.hedef) })}
          </Button>
        )}
        <Button onClick={close}>{translate('common.close')}</Button>
      </div>
    </Dialog>
  );
}
