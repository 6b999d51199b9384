import { useEffect, useState } from 'react';
import { clipName, type ClipRow } from '../app/library';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { clockText } from '../cards/cardMedia';
import { currentLanguage, formatFullDate, formatMoment, formatNumber, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { formatBytes } from '../transfer/quickCopy';
import { ErrorLine, DialogHeader } from '../widgets/widgets';
import { offsetText, readDetail, shutterText, type ClipDetail } from './detail';
import './kunye.css';

type Line = [label: string, value: string | null];

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

function sections(row: ClipRow, d: ClipDetail): [string, Line[]][] {
  const width = n(row.width);
  const height = n(row.height);
  const fps = n(row.fps);
  const size = n(row.size);
  const duration = n(row.duration_ms);
  const focal =
    d.odak_mm === null ? null : translate(d.odak_esdeger ? 'kunye.focal_equivalent' : 'kunye.focal_real', { mm: formatNumber(d.odak_mm) });
  return [
    [
      'kunye.section_time',
      [
        [
          'kunye.shot_at',
          d.cekim_ani === null ? null : `${formatMoment(d.cekim_ani)}${d.cekim_ani_duvar ? ` · ${translate('kunye.camera_clock')}` : ''}`,
        ],
        ['kunye.clock_offset', d.saat_farki !== 0 ? offsetText(d.saat_farki) : null],
        ['kunye.timecode', d.timecode],
        ['kunye.added', d.eklenme === null ? null : formatFullDate(d.eklenme)],
      ],
    ],
    [
      'kunye.section_place',
      [
        ['kunye.place', d.yer],
        ['kunye.coordinates', d.lat !== null && d.lon !== null ? `${d.lat.toFixed(5)}, ${d.lon.toFixed(5)}` : null],
      ],
    ],
    [
      'kunye.section_camera',
      [
        ['kunye.iso', d.iso === null ? null : formatNumber(d.iso)],
        ['kunye.shutter', d.enstantane_sn === null ? null : shutterText(d.enstantane_sn)],
        ['kunye.aperture', d.diyafram === null ? null : `f/${Number(d.diyafram.toFixed(1))}`],
        ['kunye.focal', focal],
        ['kunye.lens', d.lens],
      ],
    ],
    [
      'kunye.section_picture',
      [
        ['kunye.resolution', width && height ? `${width} × ${height}` : null],
        ['kunye.frame_rate', fps ? translate('kunye.fps', { fps: formatNumber(Number(fps.toFixed(3))) }) : null],
        [
          'kunye.codec',
          d.goruntu?.kodek
            ? [d.goruntu.kodek, d.goruntu.profil].filter(Boolean).join(' · ')
            : typeof row.codec === 'string'
              ? row.codec
              : null,
        ],
        ['kunye.pixel_format', d.pix_fmt],
        ['kunye.colour', [d.goruntu?.renk_uzayi, d.color_transfer].filter(Boolean).join(' · ') || null],
        ['kunye.scan', d.goruntu?.tarama ? translate(d.goruntu.tarama === 'progressive' ? 'kunye.progressive' : 'kunye.interlaced') : null],
      ],
    ],
    [
      'kunye.section_file',
      [
        ['kunye.duration', duration ? clockText(duration) : null],
        ['kunye.size', size ? formatBytes(size) : null],
        ['kunye.path', typeof row.path === 'string' ? row.path : null],
      ],
    ],
  ];
}

function trackText(t: ClipDetail['ses'][number]): string {
  const parts = [t.kodek ?? translate('kunye.unknown')];
  if (t.kanal > 0) parts.push(translate('kunye.channels', { count: t.kanal }));
  if (t.hz > 0) parts.push(translate('kunye.khz', { khz: formatNumber(t.hz / 1000) }));
  if (t.bit) parts.push(translate('kunye.bits', { bit: t.bit }));
  return parts.join(' · ');
}

/** The clip's technical detail: what the catalogue knows, completed by a look at the file. */
export function ClipDetailPanel({ row }: { row: ClipRow }) {
  const services = useServices();
  const [detail, setDetail] = useState<{ id: number; value: ClipDetail | null; error?: string } | null>(null);
  useEffect(() => {
    let alive = true;
    services.invoke('kunye_ayrintisi', { id: row.id, dil: currentLanguage() }).then(
      (answer) => alive && setDetail({ id: row.id, value: readDetail(answer) }),
      (error) => alive && setDetail({ id: row.id, value: null, error: errorMessage(error) }),
    );
    return () => {
      alive = false;
    };
  }, [services, row.id]);
  const shown = detail?.id === row.id ? detail : null;
  return (
    <section className="kunye" aria-label={translate('kunye.title')} data-klip={row.id}>
      {!shown ? (
        <p className="soluk">{translate('kunye.loading')}</p>
      ) : shown.error || !shown.value ? (
        <ErrorLine>{shown.error ?? translate('kunye.failed')}</ErrorLine>
      ) : (
        <>
          {sections(row, shown.value).map(([title, lines]) => {
            const known = lines.filter(([, v]) => v !== null && v !== '');
            if (known.length === 0) return null;
            return (
              <div key={title} className="kunye-bolum">
                <h4>{translate(title)}</h4>
                <dl>
                  {known.map(([label, value]) => (
                    <div key={label} className="kunye-satir" data-alan={label}>
                      <dt>{translate(label)}</dt>
                      <dd>{value}</dd>
                    </div>
                  ))}
                </dl>
              </div>
            );
          })}
          <div className="kunye-bolum">
            <h4>{translate('kunye.section_sound')}</h4>
            {shown.value.ses.length === 0 ? (
              <p className="soluk">{translate('kunye.no_sound')}</p>
            ) : (
              <ol className="kunye-sesler">
                {shown.value.ses.map((t, i) => (
                  <li key={i}>{translate('kunye.track', { n: i + 1, detail: trackText(t) })}</li>
                ))}
              </ol>
            )}
          </div>
        </>
      )}
    </section>
  );
}

/** The detail of one clip in its own window, opened from the Clip menu or the card menu. */
export function ClipDetailDialog({ row, onKapat }: { row: ClipRow; onKapat(): void }) {
  return (
    <Dialog onKapat={onKapat} baslikId="kunye-baslik" sinif="kunye-pencere">
      <DialogHeader id="kunye-baslik" title={translate('kunye.title_of', { name: clipName(row) })} onClose={onKapat} />
      <ClipDetailPanel row={row} />
    </Dialog>
  );
}
