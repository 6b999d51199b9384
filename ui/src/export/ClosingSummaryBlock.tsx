import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { fileUrl } from '../bridge/transport';
import { formatNumber, translate } from '../i18n/i18n';
import { closingView, type ClosingView, type SummaryPicture } from './closingSummary';

function Picture({ p }: { p: SummaryPicture }) {
  if (p.kind === 'thumb') return <img className="kapanis-resim" src={fileUrl(p.path)} alt="" draggable={false} />;
  // the first cell of the sheet, cut out by sizing the sheet to its grid
  return (
    <span className="kapanis-resim kapanis-hucre">
      <img src={fileUrl(p.path)} alt="" draggable={false} style={{ width: `${p.columns * 100}%`, height: `${p.rows * 100}%` }} />
    </span>
  );
}

/** Where culling stands: the three groups with a few pictures and the disks not plugged in. */
export function ClosingSummaryBlock() {
  const services = useServices();
  const [view, setView] = useState<ClosingView | null>(null);
  useEffect(() => {
    let live = true;
    services.invoke<unknown>('closing_summary').then(
      (raw) => live && setView(closingView(raw)),
      () => live && setView(null),
    );
    return () => {
      live = false;
    };
  }, [services]);
  if (!view) return null;
  return (
    <section className="kapanis-ozet" aria-label={translate('closing.summary.title')}>
      {view.groups.map((g) => (
        <div key={g.key} className="kapanis-grup" data-kapanis={g.key}>
          <h3>
            {translate(`closing.summary.${g.key}`)} <span className="kapanis-sayi">{formatNumber(g.count)}</span>
          </h3>
          <div className="kapanis-resimler">
            {g.pictures.map((p, i) => (
              <Picture key={`${p.path}-${i}`} p={p} />
            ))}
          </div>
        </div>
      ))}
      {view.unplugged && (
        <p className="uyari-metni" data-kapanis="takili-degil">
          {translate('closing.summary.unplugged', { disks: view.unplugged })}
        </p>
      )}
    </section>
  );
}
