import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorText } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { fileUrl } from '../bridge/transport';
import { currentLanguage, formatNumber, hasKey, translate } from '../i18n/i18n';
import { Confirm, Dialog } from '../layers/Dialog';
import { Button, CloseButton, DialogHeader } from '../widgets/widgets';
import { cx } from '../widgets/cx';
import {
  PLAY_STEP_MS,
  STATUS_KEY,
  applyChoice,
  atlasCellCount,
  cevapOf,
  emptySheet,
  keyAction,
  sampleSize,
  sheetReady,
  shownSubjects,
  stillCells,
  type KeyAction,
  type OlcumDurumu,
  type OlcumOrnegi,
  type OlcumRaporu,
  type OrnekKlip,
  type Sheet,
} from './measure';
import './sense.css';
import { wrongMarksOf } from '../olcum/wrongMarks';

const share = (v: number | null) => (v === null ? '—' : `%${formatNumber(Math.round(v * 100))}`);
const chipName = (anahtar: string, ad: string) => (ad !== '' ? ad : hasKey(`filter.${anahtar}`) ? translate(`filter.${anahtar}`) : anahtar);

/** The measurement of the shot chips: sample clips answered from the keyboard, then the report. */
export function SenseMeasure({ onKapat }: { onKapat(): void }) {
  const services = useServices();
  const [sample, setSample] = useState<OlcumOrnegi | null>(null);
  const [index, setIndex] = useState(0);
  const [sheets, setSheets] = useState<Sheet[]>([]);
  const [report, setReport] = useState<OlcumRaporu | null>(null);
  const [reportView, setReportView] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);
  const [copied, setCopied] = useState(false);
  // Answers of an earlier start, or after the card closed, are dropped.
  const generation = useRef(0);
  const savingRef = useRef(false);

  const fail = useCallback((failure: unknown, of: number) => {
    if (of === generation.current) setError(errorText(failure));
  }, []);

  const openReport = useCallback(() => {
    const of = generation.current;
    setPlaying(false);
    setReportView(true);
    setReport(null);
    setCopied(false);
    services.invoke<OlcumRaporu>('sense_olcum_raporu', { dil: currentLanguage() }).then(
      (got) => of === generation.current && setReport(got),
      (failure) => fail(failure, of),
    );
  }, [services, fail]);

  const start = useCallback(async () => {
    const of = ++generation.current;
    setSample(null);
    setReportView(false);
    setReport(null);
    setIndex(0);
    setPlaying(false);
    try {
      const status = await services.invoke<OlcumDurumu>('sense_olcum_durumu');
      if (of !== generation.current) return;
      const got = await services.invoke<OlcumOrnegi>('sense_olcum_ornegi', {
        adet: sampleSize(status?.cevaplanan ?? 0),
        dil: currentLanguage(),
      });
      if (of !== generation.current) return;
      setSample(got);
      setSheets(got.klipler.map(() => emptySheet()));
      if (got.klipler.length === 0) openReport();
    } catch (failure) {
      fail(failure, of);
    }
  }, [services, openReport, fail]);

  useEffect(() => {
    void start();
    return () => {
      generation.current++;
    };
  }, [start]);

  const clip: OrnekKlip | null = !reportView && sample && index < sample.klipler.length ? sample.klipler[index] : null;
  const sheet = clip ? sheets[index] : undefined;

  const save = useCallback(() => {
    if (!clip || !sample || savingRef.current || !sheetReady(sheet)) return;
    const of = generation.current;
    savingRef.current = true;
    setSaving(true);
    services.invoke('sense_olcum_kaydet', { fileId: clip.id, cevap: cevapOf(clip, sheet!) }).then(
      () => {
        savingRef.current = false;
        if (of !== generation.current) return;
        setSaving(false);
        setError(null);
        setPlaying(false);
        if (index + 1 >= sample.klipler.length) openReport();
        else setIndex(index + 1);
      },
      (failure) => {
        savingRef.current = false;
        if (of !== generation.current) return;
        setSaving(false);
        fail(failure, of);
      },
    );
  }, [clip, sample, sheet, index, services, openReport, fail]);

  const back = useCallback(() => {
    if (!clip || index === 0) return;
    setPlaying(false);
    setIndex(index - 1);
  }, [clip, index]);

  const choose = useCallback(
    (action: KeyAction) => {
      if (!clip) return;
      if (action.kind === 'subject' && sheet) {
        const subject = shownSubjects(clip)[action.index];
        if (subject && !sheet.yanlis.includes(subject.anahtar)) wrongMarksOf(services).chip(clip.id, subject.anahtar);
      }
      setSheets((all) => all.map((s, i) => (i === index ? applyChoice(s, action, clip) : s)));
    },
    [clip, index, sheet, services],
  );

  // On the window and before other handlers, so the screen's keys do not reach the library below.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!clip || confirmReset || event.key === 'Escape' || event.key === 'Tab') return;
      const action = keyAction(event);
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      if (action.kind === 'save') {
        if (!event.repeat) save();
      } else if (action.kind === 'back') back();
      else if (action.kind === 'play') setPlaying((p) => !p);
      else choose(action);
    };
    // a focused button would otherwise take Space on its release
    const onKeyUp = (event: KeyboardEvent) => {
      if (clip && !confirmReset && event.key === ' ') event.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
    };
  }, [clip, confirmReset, save, back, choose]);

  const reset = async () => {
    try {
      await services.invoke<number>('sense_olcum_sifirla');
      setConfirmReset(false);
      await start();
    } catch (failure) {
      setConfirmReset(false);
      fail(failure, generation.current);
    }
  };

  const copy = () => {
    if (!report) return;
    const of = generation.current;
    services.kopyala(report.metin).then(
      () => of === generation.current && setCopied(true),
      (failure) => fail(failure, of),
    );
  };

  const answered = sample?.cevaplanan ?? 0;
  const noneLeft = !clip;
  return (
    <Dialog onKapat={onKapat} baslikId="sense-olcum-baslik" sinif="sense-olcum" portal>
      <DialogHeader id="sense-olcum-baslik" title={translate('sense_olcum.title')} onClose={onKapat}>
        {clip && sample && (
          <span className="sense-olcum-sayac">
            {formatNumber(answered + index + 1)} / {formatNumber(answered + sample.klipler.length)}
          </span>
        )}
      </DialogHeader>
      {error && (
        <div className="sense-olcum-hata" role="alert">
          <span>{error}</span>
          <CloseButton onClick={() => setError(null)} label={translate('common.close')} />
        </div>
      )}
      {reportView ? (
        <ReportView report={report} onReset={() => setConfirmReset(true)} onCopy={copy} copied={copied} onContinue={() => void start()} />
      ) : (
        <>
          {!sample && (
            <p className="sense-olcum-yukleniyor" aria-busy="true">
              …
            </p>
          )}
          {clip && sheet && <ClipView clip={clip} sheet={sheet} playing={playing} onChoose={choose} />}
          <footer className="sense-olcum-alt">
            <Button onClick={openReport}>{translate('sense_olcum.results')}</Button>
            <Button onClick={back} disabledReason={!clip || index === 0 ? translate('sense_olcum.first') : undefined}>
              {translate('sense_olcum.back')}
            </Button>
            <Button
              variant="primary"
              onClick={save}
              disabled={saving}
              aria-busy={saving || undefined}
              disabledReason={
                noneLeft ? translate('sense_olcum.none_left') : !sheetReady(sheet) ? translate('sense_olcum.need') : undefined
              }
            >
              {translate('sense_olcum.save')}
            </Button>
            <span className="soluk sense-olcum-ipucu">{translate('sense_olcum.keys')}</span>
          </footer>
        </>
      )}
      {confirmReset && report && (
        <Confirm
          baslik={translate('sense_olcum.reset_title')}
          aciklama={translate('sense_olcum.reset_body', { count: report.cevaplanan })}
          onayEtiketi={translate('sense_olcum.reset_yes')}
          yikici
          portal
          onOnay={reset}
          onVazgec={() => setConfirmReset(false)}
        />
      )}
    </Dialog>
  );
}

function Option({ shortcut, label, pressed, onClick }: { shortcut: string; label: string; pressed: boolean; onClick(): void }) {
  return (
    <button type="button" className={cx('sense-secenek', pressed && 'secili')} aria-pressed={pressed} onClick={onClick}>
      <kbd>{shortcut}</kbd> {label}
    </button>
  );
}

function ClipView({
  clip,
  sheet,
  playing,
  onChoose,
}: {
  clip: OrnekKlip;
  sheet: Sheet;
  playing: boolean;
  onChoose(action: KeyAction): void;
}) {
  const subjects = shownSubjects(clip);
  return (
    <section className="sense-olcum-klip" aria-label={clip.ad}>
      <h3 className="sense-olcum-ad">{clip.ad}</h3>
      <Frames key={clip.id} clip={clip} playing={playing} />
      <div className="sense-soru" role="group" aria-label={translate('tumsuz.row.place')}>
        <span className="sense-soru-ad">{translate('tumsuz.row.place')}</span>
        {(
          [
            ['1', 'ic', 'filter.sense_ic'],
            ['2', 'dis', 'filter.sense_dis'],
            ['3', 'belirsiz', 'sense_olcum.unsure'],
          ] as const
        ).map(([k, value, label]) => (
          <Option
            key={value}
            shortcut={k}
            label={translate(label)}
            pressed={sheet.mekan === value}
            onClick={() => onChoose({ kind: 'mekan', value })}
          />
        ))}
      </div>
      <div className="sense-soru" role="group" aria-label={translate('tumsuz.row.framing')}>
        <span className="sense-soru-ad">{translate('tumsuz.row.framing')}</span>
        {(
          [
            ['Q', 'yakin', 'filter.sense_yakin'],
            ['W', 'orta', 'sense_olcum.medium'],
            ['E', 'genis', 'filter.sense_genis'],
            ['R', 'belirsiz', 'sense_olcum.unsure'],
          ] as const
        ).map(([k, value, label]) => (
          <Option
            key={value}
            shortcut={k}
            label={translate(label)}
            pressed={sheet.kadraj === value}
            onClick={() => onChoose({ kind: 'kadraj', value })}
          />
        ))}
      </div>
      <div className="sense-soru" role="group" aria-label={translate('tumsuz.row.capture')}>
        <span className="sense-soru-ad">{translate('tumsuz.row.capture')}</span>
        <Option
          shortcut="S"
          label={translate('filter.sense_selfie')}
          pressed={sheet.selfie}
          onClick={() => onChoose({ kind: 'toggle', value: 'selfie' })}
        />
        <Option
          shortcut="D"
          label={translate('filter.sense_drone')}
          pressed={sheet.drone}
          onClick={() => onChoose({ kind: 'toggle', value: 'drone' })}
        />
      </div>
      {subjects.length > 0 && (
        <div className="sense-soru" role="group" aria-label={translate('tumsuz.row.topic')}>
          <span className="sense-soru-ad">{translate('tumsuz.row.topic')}</span>
          {subjects.map((s, i) => {
            const wrong = sheet.yanlis.includes(s.anahtar);
            return (
              <Option
                key={s.anahtar}
                shortcut={i === 0 ? 'T' : 'Y'}
                label={`${s.ad} · ${translate(wrong ? 'sense_olcum.wrong' : 'sense_olcum.right')}`}
                pressed={wrong}
                onClick={() => onChoose({ kind: 'subject', index: i as 0 | 1 })}
              />
            );
          })}
        </div>
      )}
    </section>
  );
}

/** The clip's frames: a row of atlas cells, one cell stepping while playing, or its thumbnail. */
function Frames({ clip, playing }: { clip: OrnekKlip; playing: boolean }) {
  const n = atlasCellCount(clip);
  const [step, setStep] = useState(0);
  useEffect(() => {
    if (!playing || n === 0) return;
    setStep(0);
    const timer = window.setInterval(() => setStep((s) => (s + 1) % n), PLAY_STEP_MS);
    return () => window.clearInterval(timer);
  }, [playing, n]);

  if (n === 0 || !clip.atlas_path) {
    return (
      <div className={cx('sense-kareler', playing && 'oynuyor')}>
        {clip.thumb_path ? (
          <img className="sense-kapak" src={fileUrl(clip.thumb_path)} alt="" draggable={false} />
        ) : (
          <span className="sense-kapak bos" />
        )}
      </div>
    );
  }
  const cells = playing ? [step] : stillCells(n);
  return (
    <div className={cx('sense-kareler', playing && 'oynuyor')} data-hucreler={cells.join(',')}>
      {cells.map((cell, i) => (
        <AtlasCell key={playing ? 'oynayan' : i} clip={clip} cell={cell} cells={n} />
      ))}
    </div>
  );
}

function AtlasCell({ clip, cell, cells }: { clip: OrnekKlip; cell: number; cells: number }) {
  const img = useRef<HTMLImageElement>(null);
  const box = useRef<HTMLSpanElement>(null);
  const columns = Math.max(1, clip.atlas_sutun ?? 1);
  const rows = Math.max(1, Math.ceil(cells / columns));
  const { atlas_hucre_w: w, atlas_hucre_h: h } = clip;
  useLayoutEffect(() => {
    if (box.current && w && h && w > 0 && h > 0) box.current.style.setProperty('--hucre-oran', `${w} / ${h}`);
  }, [w, h]);
  useLayoutEffect(() => {
    const el = img.current;
    if (!el) return;
    el.style.setProperty('--tarama-sutun', String(columns));
    el.style.setProperty('--tarama-satir', String(rows));
    el.style.setProperty('--tarama-x', String(cell % columns));
    el.style.setProperty('--tarama-y', String(Math.floor(cell / columns)));
  }, [cell, columns, rows]);
  return (
    <span ref={box} className="sense-hucre" data-hucre={cell}>
      <img ref={img} src={fileUrl(clip.atlas_path!)} alt="" draggable={false} />
    </span>
  );
}

function ReportView({
  report,
  onReset,
  onCopy,
  copied,
  onContinue,
}: {
  report: OlcumRaporu | null;
  onReset(): void;
  onCopy(): void;
  copied: boolean;
  onContinue(): void;
}) {
  if (!report)
    return (
      <p className="sense-olcum-yukleniyor" aria-busy="true">
        …
      </p>
    );
  const hasAnswers = report.cevaplanan > 0;
  return (
    <section className="sense-olcum-rapor">
      {hasAnswers ? (
        <>
          <table className="liste sense-rapor-tablo">
            <thead>
              <tr>
                <th>{translate('sense_olcum.col_chip')}</th>
                <th>{translate('sense_olcum.col_right')}</th>
                <th>{translate('sense_olcum.col_found')}</th>
                <th>{translate('sense_olcum.col_result')}</th>
              </tr>
            </thead>
            <tbody>
              {report.cipler.map((chip) => {
                const now = chip.esikler[0];
                return (
                  <tr key={chip.anahtar} data-cip={chip.anahtar}>
                    <td>{chipName(chip.anahtar, chip.ad)}</td>
                    <td>
                      {share(now.kesinlik)} · {formatNumber(now.dogru)}/{formatNumber(now.dogru + now.yanlis)}
                    </td>
                    <td>{share(now.duyarlilik)}</td>
                    <td className={`durum-${chip.durum}`}>{translate(STATUS_KEY[chip.durum])}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <p className="soluk">{translate('sense_olcum.note', { count: report.en_az_ornek })}</p>
        </>
      ) : (
        <p>{translate('sense_olcum.empty')}</p>
      )}
      <footer className="sense-olcum-alt">
        {hasAnswers && (
          <Button variant="yikici" onClick={onReset}>
            {translate('sense_olcum.reset')}
          </Button>
        )}
        {hasAnswers && <Button onClick={onCopy}>{translate('sense_olcum.copy')}</Button>}
        <Button variant="primary" onClick={onContinue}>
          {translate('sense_olcum.continue')}
        </Button>
        {copied && (
          <span className="soluk" role="status">
            {translate('sense_olcum.copied')}
          </span>
        )}
      </footer>
    </section>
  );
}
