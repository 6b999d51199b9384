import { useRef, useState, type FormEvent } from 'react';
import { normalizeError, type PageError } from '../bridge/errors';
import { useServices, type PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Confirm } from '../layers/Dialog';
import { Floating } from '../layers/hooks';
import { raiseError } from '../notices/store';
import { cx } from '../widgets/cx';
import { offerUndo } from './undo';
import './clipLayers.css';
import { ErrorLine } from '../widgets/widgets';

export interface Folder {
  id: number;
  label: string;
  count?: number;
}

/** Renames a folder; an empty name changes nothing. Answers the failure to show, if any. */
export async function renameFolder(services: PageServices, id: number, name: string, reload: () => unknown): Promise<PageError | null> {
  if (name.trim() === '') return null;
  try {
    await services.invoke('rename_collection', { id, name });
    await reload();
    return null;
  } catch (error) {
    return normalizeError(error);
  }
}

/** Deletes a folder (its clips stay in the library) and offers to undo that step. */
export async function deleteFolder(services: PageServices, id: number, reload: () => unknown): Promise<void> {
  try {
    await services.invoke('delete_collection', { id });
    const last = await services.invoke<{ grup?: unknown; tur?: unknown } | null>('undo_peek').catch(() => null);
    if (last && last.tur === 'collection_delete') offerUndo(last);
  } catch (error) {
    raiseError(normalizeError(error, { operation: 'action' }));
  } finally {
    await reload();
  }
}

/** One folder of the sidebar: a click shows it; its menu renames or deletes it. */
export function FolderEntry({ folder, shown, onShow, reload }: { folder: Folder; shown: boolean; onShow(): void; reload(): unknown }) {
  const services = useServices();
  const [menu, setMenu] = useState(false);
  const [editing, setEditing] = useState(false);
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<PageError | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const failed = await renameFolder(services, folder.id, input.current?.value ?? '', reload);
    setFailure(failed);
    if (!failed) setEditing(false);
  };

  return (
    <li className="klasor-girdisi" data-klasor={folder.id}>
      {editing ? (
        <form className="klasor-adlandir" onSubmit={submit}>
          <input
            ref={input}
            defaultValue={folder.label}
            aria-label={translate('sidebar.folder_rename_field')}
            autoFocus
            onKeyDown={(event) => {
              if (event.key === 'Escape') {
                event.preventDefault();
                event.stopPropagation();
                setEditing(false);
                setFailure(null);
              }
            }}
          />
          {failure && <ErrorLine as="span">{translate(failure.key, failure.params)}</ErrorLine>}
        </form>
      ) : (
        <button type="button" className={cx('kova', shown && 'kova-etkin')} aria-current={shown || undefined} onClick={onShow}>
          {folder.label}
        </button>
      )}
      {!editing && (
        <button
          type="button"
          className="vv-ghost klasor-menu-dugme"
          aria-label={translate('sidebar.folder_actions', { name: folder.label })}
          aria-expanded={menu}
          onClick={() => setMenu((m) => !m)}
        >
          ⋯
        </button>
      )}
      {menu && (
        <Floating onKapat={() => setMenu(false)} className="klasor-menu">
          <div role="menu">
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(false);
                setEditing(true);
              }}
            >
              {translate('sidebar.folder_rename')}
            </button>
            <button
              type="button"
              role="menuitem"
              className="danger"
              onClick={() => {
                setMenu(false);
                setAsking(true);
              }}
            >
              {translate('sidebar.folder_delete')}
            </button>
          </div>
        </Floating>
      )}
      {asking && (
        <Confirm
          baslik={translate('sidebar.folder_delete_title', { name: folder.label })}
          aciklama={translate('sidebar.folder_delete_body')}
          onayEtiketi={translate('sidebar.folder_delete')}
          yikici
          onVazgec={() => setAsking(false)}
          onOnay={async () => {
            await deleteFolder(services, folder.id, reload);
            setAsking(false);
          }}
        />
      )}
    </li>
  );
}
