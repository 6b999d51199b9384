import { useEffect, useState, useSyncExternalStore } from 'react';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Button } from '../widgets/widgets';
import { chooseLut, lut_store, removeLut } from './lut';
import { forgetNativeSetting } from './Player';
import { nativeWanted } from './nativePlayer';

/** The playback group of the settings: the preview LUT and the native player switch. */
export function PlaybackSettings() {
  const services = useServices();
  const lut = useSyncExternalStore(lut_store.subscribe, lut_store.get);
  const [native, setNative] = useState(true);
  useEffect(() => {
    services.invoke('get_setting', { key: 'oynatici.yerel' }).then(
      (v) => setNative(nativeWanted(v)),
      () => {},
    );
  }, [services]);
  const none = translate('ayar.oynatma.lut_secilmedi');
  return (
    <section className="ayar-bolum oynatma-ayar" aria-labelledby="oynatma-ayar-baslik" data-arama="lut cube renk look önizleme">
      <h3 id="oynatma-ayar-baslik">{translate('ayar.oynatma')}</h3>
      <div className="ayar-satir lut-satir">
        <span id="lut-satir-ad">{translate('ayar.oynatma.lut')}</span>
        <p>{translate('ayar.oynatma.lut_not')}</p>
        <span className="lut-ad" aria-labelledby="lut-satir-ad">
          {lut.ad ?? none}
        </span>
        <Button onClick={() => void chooseLut(services)}>{translate('ayar.oynatma.lut_sec')}</Button>
        <Button variant="ghost" disabledReason={lut.kup ? undefined : none} onClick={() => void removeLut(services)}>
          {translate('ayar.oynatma.lut_kaldir')}
        </Button>
      </div>
      <label>
        <input
          type="checkbox"
          role="switch"
          checked={native}
          onChange={() => {
            const next = !native;
            setNative(next);
            forgetNativeSetting();
            services.invoke('set_setting', { key: 'oynatici.yerel', value: next ? '1' : '0' }).catch(() => setNative(!next));
          }}
        />
        {translate('ayar.oynatma.yerel')}
      </label>
    </section>
  );
}
