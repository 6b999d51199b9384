import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Button, ErrorLine } from '../widgets/widgets';
import './clocks.css';
import { entryToSeconds, offsetText, readClockRows, type ClockRow, type OffsetEntry } from './cameraClocks';

const EMPTY: OffsetEntry = { days: '', hours: '', minutes: '', seconds: '', direction: 'behind' };

/** The camera manager's clock section: a row per camera, its correction and a suggestion to take. */
export function CameraClocks({ onRelist }: { onRelist(): void }) {
  const services = useServices();
  const [rows, setRows] = useState<ClockRow[] | null>(null);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const load = useCallback(
    () =>
      services.invoke<unknown>('kamera_saatleri').then(
        (raw) => setRows(readClockRows(raw)),
        (e) => {
          setRows([]);
          setMessage({ text: errorMessage(e), error: true });
        },
      ),
    [services],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const write = async (row: ClockRow, fark: number) => {
    try {
      const changed = await services.invoke<unknown>('kamera_saati_yaz', { anahtar: row.anahtar, fark });
      setMessage({
        text: translate('cameras.clock.changed', { count: typeof changed === 'number' ? changed : 0, camera: row.ad }),
        error: false,
      });
      onRelist();
    } catch (e) {
      setMessage({ text: errorMessage(e), error: true });
    }
    void load();
  };

  if (rows === null || rows.length === 0) return null;
  return (
    <section className="kamera-saatleri" aria-label={translate('cameras.clock.title')}>
      <h3>{translate('cameras.clock.title')}</h3>
      {message && (
        <p className={message.error ? 'hata-metni' : 'soluk'} role={message.error ? 'alert' : 'status'}>
          {message.text}
        </p>
      )}
      <ul>
        {rows.map((row) => (
          <ClockRowView key={row.anahtar} row={row} onWrite={(fark) => write(row, fark)} />
        ))}
      </ul>
    </section>
  );
}

function ClockRowView({ row, onWrite }: { row: ClockRow; onWrite(fark: number): Promise<void> }) {
  const [entry, setEntry] = useState<OffsetEntry>(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const field = (name: 'days' | 'hours' | 'minutes' | 'seconds') => (
    <label className="saat-alan">
      <input inputMode="numeric" value={entry[name]} onChange={(e) => setEntry({ ...entry, [name]: e.target.value })} />
      {translate(`cameras.clock.${name}`)}
    </label>
  );
  const submit = () => {
    const result = entryToSeconds(entry);
    if ('error' in result) {
      setError(translate(result.error));
      return;
    }
    setError(null);
    setEntry(EMPTY);
    void onWrite(result.seconds);
  };
  return (
    <li className="saat-satiri" data-kamera-saat={row.anahtar}>
      <div>
        <strong>{row.ad}</strong> <span className="soluk">{translate('cameras.clock.count', { count: row.adet })}</span>
        <div>{offsetText(row.fark)}</div>
        {row.oneri !== null && row.oneri_kaynagi && (
          <div className="saat-oneri">
            {translate(`cameras.clock.suggested.${row.oneri_kaynagi}`, { offset: offsetText(row.oneri) })}
            <Button onClick={() => void onWrite(row.oneri!)}>{translate('cameras.clock.apply')}</Button>
          </div>
        )}
      </div>
      <form
        className="saat-giris"
        aria-label={translate('cameras.clock.enter', { camera: row.ad })}
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {field('days')}
        {field('hours')}
        {field('minutes')}
        {field('seconds')}
        <select
          aria-label={translate('cameras.clock.direction')}
          value={entry.direction}
          onChange={(e) => setEntry({ ...entry, direction: e.target.value as OffsetEntry['direction'] })}
        >
          <option value="behind">{translate('cameras.clock.was_behind')}</option>
          <option value="ahead">{translate('cameras.clock.was_ahead')}</option>
        </select>
        <Button type="submit">{translate('cameras.clock.set')}</Button>
        <Button disabled={row.fark === 0} onClick={() => void onWrite(0)}>
          {translate('cameras.clock.reset')}
        </Button>
        {error && <ErrorLine>{error}</ErrorLine>}
      </form>
    </li>
  );
}
