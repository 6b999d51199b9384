import { useRef, useState, type KeyboardEvent } from 'react';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { cx } from '../widgets/cx';
import { PANEL_TABS, findEntry, keysText } from './catalogue';
import { DialogHeader } from '../widgets/widgets';

export function ShortcutsPanel({ onKapat }: { onKapat(): void }) {
  const [tab, setTab] = useState(0);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  const go = (index: number) => {
    const next = (index + PANEL_TABS.length) % PANEL_TABS.length;
    setTab(next);
    tabs.current[next]?.focus();
  };
  const onTabKey = (event: KeyboardEvent) => {
    const moves: Record<string, number> = { ArrowLeft: tab - 1, ArrowRight: tab + 1, Home: 0, End: PANEL_TABS.length - 1 };
    if (!(event.key in moves)) return;
    event.preventDefault();
    go(moves[event.key]);
  };

  const current = PANEL_TABS[tab];
  return (
    <Dialog onKapat={onKapat} baslikId="kisayollar-baslik" sinif="kisayollar">
      <DialogHeader id="kisayollar-baslik" title={translate('shortcuts.title')}>
        <button type="button" className="esc-dugme" onClick={onKapat}>
          Esc
        </button>
      </DialogHeader>
      <div role="tablist" className="sekmeler" onKeyDown={onTabKey}>
        {PANEL_TABS.map((t, i) => (
          <button
            key={t.id}
            ref={(el) => {
              tabs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`kisayol-sekme-${t.id}`}
            aria-selected={i === tab}
            aria-controls="kisayol-icerik"
            tabIndex={i === tab ? 0 : -1}
            data-autofocus={i === tab ? '' : undefined}
            onClick={() => setTab(i)}
          >
            {translate(t.baslik)}
          </button>
        ))}
      </div>
      <div id="kisayol-icerik" role="tabpanel" aria-labelledby={`kisayol-sekme-${current.id}`} className="kisayol-sutunlar">
        {current.columns.map((column, c) => (
          <div key={c} className="kisayol-sutun">
            {column.map((section) => (
              <section key={section.baslik}>
                <h3>{translate(section.baslik)}</h3>
                <ul>
                  {section.labels.map((label) => {
                    const entry = findEntry(label);
                    const text = translate(`shortcuts.${label}`);
                    const tip = [text, entry.baglam && translate(entry.baglam), entry.ayrinti && translate(entry.ayrinti)]
                      .filter(Boolean)
                      .join(' — ');
                    return (
                      <li key={label} data-ipucu={tip} aria-description={tip}>
                        <span className="kisayol-ad">
                          {entry.nokta && <span className={cx('nokta', `nokta-${entry.nokta}`)} aria-hidden="true" />}
                          {text}
                        </span>
                        <kbd>{keysText(entry, translate)}</kbd>
                      </li>
                    );
                  })}
                </ul>
              </section>
            ))}
          </div>
        ))}
      </div>
    </Dialog>
  );
}
