import './filters.css';
import { useState } from 'react';
import { formatNumber, translate } from '../i18n/i18n';
import { chipLabel } from '../search/rules';
import { cx } from '../widgets/cx';
import { buildFilterPanel, TAG_PREFIX, toggledFilters, type ActiveFilters, type PanelChip } from './panel';

// Folded sections outlive the sidebar being drawn anew when the place in the library changes.
const folded = new Set<string>();

interface Props {
  /** The `auto_filters` answer. */
  answer: unknown;
  active: ActiveFilters;
  onChange(next: ActiveFilters): void;
}

/** The sidebar's filter chips, in folding sections of titled rows. */
export function FilterPanel({ answer, active, onChange }: Props) {
  const [, setRevision] = useState(0);
  const sections = buildFilterPanel(answer, active);
  if (sections.length === 0) return null;
  const anyActive = active.filters.length > 0 || active.tag !== '';
  const click = ({ row, active: on }: PanelChip) => {
    if (row.name.startsWith(TAG_PREFIX)) onChange({ filters: [...active.filters], tag: on ? '' : row.name.slice(TAG_PREFIX.length) });
    else onChange({ filters: toggledFilters(active.filters, row.name), tag: active.tag });
  };
  const fold = (id: string) => {
    if (!folded.delete(id)) folded.add(id);
    setRevision((n) => n + 1);
  };
  return (
    <section className="suzgec-paneli" aria-labelledby="suzgec-baslik">
      <div className="suzgec-ust">
        <h3 id="suzgec-baslik" className="sol-baslik">
          {translate('sidebar.filters')}
        </h3>
        {anyActive && (
          <button type="button" className="suzgec-temizle" onClick={() => onChange({ filters: [], tag: '' })}>
            {translate('sidebar.filters_clear')}
          </button>
        )}
      </div>
      {sections.map((section) => {
        const open = !folded.has(section.id);
        return (
          <div key={section.id} className="suzgec-bolumu" data-bolum={section.id}>
            <button type="button" className="suzgec-bolum-baslik" aria-expanded={open} onClick={() => fold(section.id)}>
              <span className="suzgec-ok" aria-hidden="true">
                {open ? '▾' : '▸'}
              </span>
              {translate(section.title)}
            </button>
            {open &&
              section.rows.map((row) => (
                <div key={row.id} className="suzgec-satiri" role="group" aria-label={translate(row.title)} data-satir={row.id}>
                  <span className="suzgec-satir-baslik">{translate(row.title)}</span>
                  <div className="suzgec-cipleri">
                    {row.chips.map((chip) => (
                      <button
                        key={chip.row.name}
                        type="button"
                        className={cx('suzgec-cipi', chip.active && 'suzgec-cipi-etkin')}
                        aria-pressed={chip.active}
                        data-anahtar={chip.row.name}
                        onClick={() => click(chip)}
                      >
                        <span className="suzgec-ad">{chipLabel(chip.row)}</span>
                        <span className="sayi">{formatNumber(chip.row.count)}</span>
                      </button>
                    ))}
                  </div>
                </div>
              ))}
          </div>
        );
      })}
    </section>
  );
}
