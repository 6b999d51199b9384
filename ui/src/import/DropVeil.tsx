import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { importRun } from './run';
import '../culling/clipLayers.css';

interface DragMessage {
  tur?: unknown;
  yollar?: unknown;
}

const pathsOf = (m: DragMessage) => (Array.isArray(m.yollar) ? m.yollar.filter((p): p is string => typeof p === 'string' && p !== '') : []);

/**
 * Files dragged onto the window from outside: a veil over the page while
 * they hover and nothing runs; a drop opens the import screen with them.
 */
export function DropVeil({ onDrop }: { onDrop(paths: string[]): void }) {
  const services = useServices();
  const [hovering, setHovering] = useState<number | null>(null);
  useEffect(
    () =>
      services.dinle('dosya-surukleme', (payload) => {
        const message = (payload ?? {}) as DragMessage;
        if (message.tur === 'giris') setHovering(importRun.busy() ? null : pathsOf(message).length);
        else if (message.tur === 'cikis') setHovering(null);
        else if (message.tur === 'birakma') {
          setHovering(null);
          const paths = pathsOf(message);
          if (paths.length > 0 && !importRun.busy()) onDrop(paths);
        }
      }),
    [services, onDrop],
  );
  if (hovering === null) return null;
  return (
    <div className="surukle-perde" role="status" aria-live="polite">
      <p>
        <strong>{translate('drag.drop_import')}</strong>
        {hovering > 0 && (
          <>
            <br />
            <span className="soluk">{translate('drag.drop_hint', { count: hovering })}</span>
          </>
        )}
      </p>
    </div>
  );
}
