import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';

interface Power {
  pilde: boolean;
  yuzde: number | null;
}

function readPower(raw: unknown): Power | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  return { pilde: r.pilde === true, yuzde: typeof r.yuzde === 'number' && Number.isFinite(r.yuzde) ? r.yuzde : null };
}

/** Before preparation work starts: a note that it runs on battery power, with the charge when known. */
export function BatteryNote() {
  const services = useServices();
  const [power, setPower] = useState<Power | null>(null);
  useEffect(() => {
    let alive = true;
    services.invoke<unknown>('power_state').then(
      (raw) => alive && setPower(readPower(raw)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [services]);
  if (!power?.pilde) return null;
  return (
    <p className="onay-pil" role="note">
      {power.yuzde !== null ? translate('consent.battery_percent', { percent: formatNumber(power.yuzde) }) : translate('consent.battery')}
    </p>
  );
}
