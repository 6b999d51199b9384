import { translate } from '../i18n/i18n';
import { CAMERA_PROMPT_EVENT } from '../sources/Cameras';
import { Button } from '../widgets/widgets';
import {
  catalogueLine,
  detailLines,
  importLines,
  offloadImportComplete,
  offloadLines,
  readImportReport,
  readOffloadImportResult,
  readOffloadResult,
  type Line,
  type OffloadResult,
} from './results';

function Lines({ lines }: { lines: Line[] }) {
  return (
    <ul className="sonuc-satirlar">
      {lines.map((line, i) => (
        <li key={i} className={i === 0 ? 'sonuc-ana' : undefined}>
          {translate(line.key, line.params)}
        </li>
      ))}
    </ul>
  );
}

function OffloadDetails({ result }: { result: OffloadResult }) {
  const { rows, notShown } = detailLines(result);
  if (rows.length === 0) return null;
  return (
    <ul className="sonuc-ayrinti">
      {rows.map((row, i) => (
        <li key={i}>{row}</li>
      ))}
      {notShown > 0 && <li className="soluk">{translate('transfer.result.rows_not_shown', { count: notShown })}</li>}
    </ul>
  );
}

function NameCameras({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <p>
      {translate('cameras.unknown_after_import', { count })}{' '}
      <Button variant="baglanti" onClick={() => window.dispatchEvent(new CustomEvent(CAMERA_PROMPT_EVENT))}>
        {translate('cameras.name_them')}
      </Button>
    </p>
  );
}

/** The result of a finished import, offload or offload followed by an import. */
export function TransferSummary({ komut, sonuc, hedef }: { komut: string; sonuc: unknown; hedef: string }) {
  if (komut === 'import_batch') {
    const report = readImportReport(sonuc);
    return (
      <div className="aktarim-ozet">
        <Lines lines={importLines(report)} />
        <NameCameras count={report.unknown_cameras} />
      </div>
    );
  }
  if (komut === 'offload_ve_aktar') {
    const both = readOffloadImportResult(sonuc);
    const line = catalogueLine(both);
    return (
      <div className="aktarim-ozet">
        <Lines lines={offloadLines(both.offload, hedef)} />
        {line && <p>{translate(line.key, line.params)}</p>}
        <p className="soluk">{translate(offloadImportComplete(both) ? 'transfer.result.complete' : 'transfer.result.incomplete')}</p>
        <OffloadDetails result={both.offload} />
        <NameCameras count={both.aktarim?.unknown_cameras ?? 0} />
      </div>
    );
  }
  if (komut === 'export_apply') return <p>{translate('transfer.result.export_done')}</p>;
  const result = readOffloadResult(sonuc);
  return (
    <div className="aktarim-ozet">
      <Lines lines={offloadLines(result, hedef)} />
      <OffloadDetails result={result} />
    </div>
  );
}
