import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { refreshClips, type ClipRow } from '../app/library';
import { useServices, type PageServices } from '../bridge/services';
import { currentLanguage, translate } from '../i18n/i18n';
import { hasCommand } from '../keys/router';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { folderNameChoices, returnedNames } from './folderNames';
import { readCollections, shelfSlots, shelfUpdates } from './shelf';

/** Where the keys act: the selected clips, or without a selection the clip under the cursor. */
export function targetsOf(rows: readonly ClipRow[], selection: readonly number[], cursor: number): ClipRow[] {
  if (selection.length > 0) return rows.filter((r) => selection.includes(r.id));
  return rows.slice(cursor, cursor + 1);
}

export type Entry =
  | { kind: 'tag'; ids: number[] }
  | { kind: 'note'; ids: number[]; value: string }
  | { kind: 'title'; ids: number[]; value: string }
  | { kind: 'folder'; ids: number[]; yuva: number; existing: string[] };

interface Live {
  rows: readonly ClipRow[];
  selection: readonly number[];
  cursor: number;
  collections: unknown;
}

/** Files clips into the collection of a shelf key, making the collection first when the key is free. */
export async function fileIntoSlot(services: PageServices, ids: number[], collection: number) {
  await services.invoke('set_in_collection', { collection, ids, member: true });
  shelfUpdates.publish(await services.invoke('list_collections'));
}

export async function createAndFile(services: PageServices, ids: number[], yuva: number, name: string) {
  const id = await services.invoke<number>('create_collection', { name, yuva });
  await fileIntoSlot(services, ids, Number(id));
}

/**
 * T, N and Enter open an entry for the clips the keys act on (tag, note,
 * title); 1 to 9 file them into the shelf's collections. Returns the key
 * handler for the decision layer and the entry window to draw.
 */
export function useOrganise(live: () => Live, reload: () => unknown) {
  const services = useServices();
  const [entry, setEntry] = useState<Entry | null>(null);
  const latest = useRef(live);
  latest.current = live;

  const onKey = useCallback(
    (event: KeyboardEvent): boolean => {
      if (event.repeat || hasCommand(event) || event.altKey) return false;
      const state = latest.current();
      const targets = targetsOf(state.rows, state.selection, state.cursor);
      if (targets.length === 0) return false;
      const ids = targets.map((r) => r.id);
      const key = event.key.toLowerCase();
      const single = targets.length === 1 ? targets[0] : null;
      if (key === 't' && !event.shiftKey) {
        event.preventDefault();
        setEntry({ kind: 'tag', ids });
        return true;
      }
      if (key === 'n' && !event.shiftKey) {
        event.preventDefault();
        setEntry({ kind: 'note', ids, value: single && typeof single.note === 'string' ? single.note : '' });
        return true;
      }
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        setEntry({ kind: 'title', ids, value: single && typeof single.title === 'string' ? single.title : '' });
        return true;
      }
      if (/^[1-9]$/.test(event.key) && !event.shiftKey) {
        event.preventDefault();
        const yuva = Number(event.key);
        const collections = readCollections(state.collections);
        const held = shelfSlots(collections).get(yuva);
        if (held) fileIntoSlot(services, ids, held.id).then(reload, () => {});
        else setEntry({ kind: 'folder', ids, yuva, existing: collections.map((c) => c.name) });
        return true;
      }
      return false;
    },
    [services, reload],
  );

  const entryWindow = entry && (
    <EntryDialog
      entry={entry}
      onKapat={() => setEntry(null)}
      onDone={() => {
        setEntry(null);
        // a note or a title changes those clips alone
        if (!(entry.kind === 'note' || entry.kind === 'title') || !refreshClips(entry.ids)) reload();
      }}
    />
  );
  return { onKey, window: entryWindow };
}

const TITLES: Record<Entry['kind'], string> = {
  tag: 'organise.tag_title',
  note: 'organise.note_title',
  title: 'organise.rename_title',
  folder: 'organise.folder_title',
};

function EntryDialog({ entry, onKapat, onDone }: { entry: Entry; onKapat(): void; onDone(): void }) {
  const services = useServices();
  const [value, setValue] = useState('value' in entry ? entry.value : '');
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const run = (work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    work().then(onDone, () => {
      setBusy(false);
      setFailed(true);
    });
  };
  const { ids } = entry;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (entry.kind === 'tag') run(() => services.invoke('add_tag', { ids, name: value }));
    else if (entry.kind === 'note') run(() => services.invoke('set_note', { ids, note: value }));
    else if (entry.kind === 'title') run(() => services.invoke('set_title', { ids, title: value }));
    else if (value.trim() !== '') run(() => createAndFile(services, ids, entry.yuva, value.trim()));
  };
  const blank = value.trim() === '';
  return (
    <Dialog onKapat={onKapat} baslikId="duzenle-baslik" sinif="duzenle-penceresi">
      <form onSubmit={submit}>
        <DialogHeader
          id="duzenle-baslik"
          title={translate(TITLES[entry.kind], entry.kind === 'folder' ? { key: entry.yuva } : { count: ids.length })}
          onClose={onKapat}
        />
        <label className="duzenle-alan">
          <span>{translate(`organise.${entry.kind}_field`)}</span>
          {entry.kind === 'note' ? (
            <textarea value={value} autoFocus rows={4} onChange={(e) => setValue(e.target.value)} />
          ) : entry.kind === 'folder' ? (
            <FolderNameField ids={ids} existing={entry.existing} value={value} onValue={setValue} />
          ) : (
            <input value={value} autoFocus onChange={(e) => setValue(e.target.value)} />
          )}
        </label>
        {failed && <ErrorLine>{translate('organise.failed')}</ErrorLine>}
        <footer className="pencere-alt">
          {entry.kind === 'tag' && (
            <Button
              variant="secondary"
              disabled={busy || blank}
              onClick={() => run(() => services.invoke('remove_tag', { ids, name: value }))}
            >
              {translate('organise.remove_tag')}
            </Button>
          )}
          <Button type="submit" variant="primary" disabled={busy || ((entry.kind === 'tag' || entry.kind === 'folder') && blank)}>
            {translate(entry.kind === 'tag' ? 'organise.add_tag' : entry.kind === 'folder' ? 'organise.create_folder' : 'organise.save')}
          </Button>
        </footer>
      </form>
    </Dialog>
  );
}

/**
 * The folder name with the names offered for the clips going in: the back
 * end's names first, then the fixed list; Tab takes the proposed completion.
 * A failed call leaves the fixed list alone.
 */
function FolderNameField({
  ids,
  existing,
  value,
  onValue,
}: {
  ids: number[];
  existing: string[];
  value: string;
  onValue(v: string): void;
}) {
  const services = useServices();
  const [returned, setReturned] = useState<string[]>([]);
  const idsKey = ids.join(',');
  useEffect(() => {
    let live = true;
    services.invoke('sense_onerileri', { fileIds: idsKey === '' ? [] : idsKey.split(',').map(Number), dil: currentLanguage() }).then(
      (answer) => live && setReturned(returnedNames(answer)),
      () => live && setReturned([]),
    );
    return () => {
      live = false;
    };
  }, [services, idsKey]);
  const { shown, completion } = folderNameChoices(returned, translate('solbar.folder_suggestions'), existing, value);
  const onKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Tab' && !event.shiftKey && completion !== null && completion !== value) {
      event.preventDefault();
      onValue(completion);
    }
  };
  return (
    <>
      <input
        value={value}
        autoFocus
        onChange={(e) => onValue(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder={completion ?? undefined}
      />
      {shown.length > 0 && (
        <ul className="klasor-onerileri" aria-label={translate('organise.folder_suggestions_label')}>
          {shown.map((name) => (
            <li key={name}>
              <button
                type="button"
                className={name === completion ? 'klasor-onerisi klasor-onerisi-secili' : 'klasor-onerisi'}
                onClick={() => onValue(name)}
              >
                {name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
