import { useEffect, useState } from 'react';
import type { ClipRow } from '../app/library';
import { registerSlotComponent } from '../app/slots';
import { useServices } from '../bridge/services';
import { clockText } from '../cards/cardMedia';
import { translate } from '../i18n/i18n';

interface Marker {
  an_ms: number;
  kamera: string;
}

function readMarkers(answer: unknown): Marker[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((m): m is Marker => !!m && typeof m.an_ms === 'number' && typeof m.kamera === 'string');
}

/** The moments the camera itself marked in the open clip, read again whenever new ones were found. */
export function CameraMarkers({ row }: { row?: ClipRow }) {
  const services = useServices();
  const [markers, setMarkers] = useState<{ id: number; list: Marker[] } | null>(null);
  const id = row?.id;
  useEffect(() => {
    if (id === undefined) return;
    let alive = true;
    const read = () =>
      services.invoke('link_kamera_isaretleri', { id }).then(
        (answer) => alive && setMarkers({ id, list: readMarkers(answer) }),
        () => alive && setMarkers({ id, list: [] }),
      );
    void read();
    const stop = services.dinle('link-kamera-isaret', () => void read());
    return () => {
      alive = false;
      stop();
    };
  }, [services, id]);
  const list = markers && markers.id === id ? markers.list : [];
  if (list.length === 0) return null;
  return (
    <p className="kamera-isaretleri soluk" data-klip={id}>
      {translate('link.camera_markers')}{' '}
      {list.map((m) => translate('link.camera_marker', { time: clockText(m.an_ms), camera: m.kamera })).join(' · ')}
    </p>
  );
}

registerSlotComponent('lenvor.kunye', CameraMarkers);
