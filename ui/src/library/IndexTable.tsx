import './library.css';
import { useEffect, useRef, type ReactNode } from 'react';
import { translate } from '../i18n/i18n';
import { clipName, type ClipRow } from '../app/library';
import { clickKeys, type ClickKeys } from '../app/clickSelection';
import { fileStateKey } from '../sources/fileStates';
import { StarControl } from '../cards/Stars';
import { rateClips, ratingOf } from '../culling/clipActions';
import { useServices } from '../bridge/services';
import { nextSort, setListSort, useListSort } from '../nav/listSort';
import { cx } from '../widgets/cx';
import { clipFact, type FactName } from './clipFacts';

interface Column {
  key: string;
  /** The listing's sort column; a column without one cannot be sorted. */
  sort?: string;
  fact?: FactName;
  numeric?: boolean;
}

/** The Index view's columns, left to right. */
export const INDEX_COLUMNS: readonly Column[] = [
  { key: 'name', sort: 'file_name' },
  { key: 'state', sort: 'state' },
  { key: 'rating', sort: 'rating' },
  { key: 'duration', sort: 'duration_ms', fact: 'duration', numeric: true },
  { key: 'camera', sort: 'camera', fact: 'camera' },
  { key: 'date', sort: 'mtime', fact: 'date' },
  { key: 'resolution', sort: 'width', fact: 'resolution', numeric: true },
  { key: 'fps', sort: 'fps', fact: 'fps', numeric: true },
  { key: 'codec', sort: 'codec', fact: 'codec' },
  { key: 'size', sort: 'size', fact: 'size', numeric: true },
  { key: 'folder', fact: 'folder' },
];

interface Props {
  rows: ClipRow[];
  cursor: number;
  selection: number[];
  onCursor(index: number, keys?: ClickKeys): void;
  onRelist?(): void;
}

/** The current scope as a table of clip facts; a column's heading orders the listing by it. */
export function IndexTable({ rows, cursor, selection, onCursor, onRelist }: Props) {
  const services = useServices();
  const sort = useListSort();
  // A new order keeps the cursor on the clip it was on, wherever that clip lands.
  const follow = useRef<{ id: number; rows: ClipRow[] } | null>(null);
  useEffect(() => {
    const wanted = follow.current;
    if (!wanted || wanted.rows === rows) return;
    follow.current = null;
    const at = rows.findIndex((r) => r.id === wanted.id);
    if (at >= 0 && at !== cursor) onCursor(at);
  }, [rows, cursor, onCursor]);
  const orderBy = (column: string) => {
    const current = rows[cursor];
    follow.current = current ? { id: current.id, rows } : null;
    setListSort(nextSort(sort, column));
  };
  const cell = (row: ClipRow, column: Column): ReactNode => {
    if (column.key === 'name') {
      const state = fileStateKey(row);
      return (
        <>
          {clipName(row)}
          {state && <span className="kart-dosya-hali">{translate(state)}</span>}
        </>
      );
    }
    if (column.key === 'state') return row.state ? translate(`decision.${row.state}`) : '';
    if (column.key === 'rating')
      return <StarControl value={ratingOf(row)} onRate={(n) => void rateClips(services, [row.id], n, onRelist ?? (() => {}))} />;
    const fact = column.fact ? clipFact(row, column.fact) : null;
    return fact ? <span title={fact.title}>{fact.text}</span> : <span className="soluk">–</span>;
  };
  return (
    <div className="liste-kap">
      <table className="liste" aria-label={translate('column.table')}>
        <thead>
          <tr>
            {INDEX_COLUMNS.map((column) => {
              const label = translate(`column.${column.key}`);
              const sorted = column.sort !== undefined && sort.column === column.sort;
              return (
                <th
                  key={column.key}
                  scope="col"
                  className={cx(column.numeric && 'liste-sayi')}
                  aria-sort={sorted ? (sort.dir === 'asc' ? 'ascending' : 'descending') : undefined}
                >
                  {column.sort ? (
                    <button
                      type="button"
                      className="liste-siralama"
                      title={translate('column.sort_by', { column: label })}
                      onClick={() => orderBy(column.sort!)}
                    >
                      {label}
                    </button>
                  ) : (
                    label
                  )}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => (
            <tr
              key={row.id}
              data-id={row.id}
              className={cx(i === cursor && 'satir-imlec', selection.includes(row.id) && 'satir-secili')}
              aria-current={i === cursor || undefined}
              onClick={(event) => onCursor(i, clickKeys(event))}
            >
              {INDEX_COLUMNS.map((column) => (
                <td key={column.key} className={cx(column.numeric && 'liste-sayi')}>
                  {cell(row, column)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
