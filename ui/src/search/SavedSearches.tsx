import { useCallback, useEffect, useState } from 'react';
import { normalizeError, type PageError } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine } from '../widgets/widgets';
import { parseSavedSearch, savedSearchList, savedSearchText, type SavedSearch } from './saved';
import type { SearchView } from './useSearch';

const CHANGED = 'corvak:kayitli-aramalar';

/** The saved searches in the side panel: open one as the search, or delete it. */
export function SavedSearches({ search }: { search: SearchView }) {
  const services = useServices();
  const [list, setList] = useState<SavedSearch[]>([]);
  const [error, setError] = useState<PageError | null>(null);
  const load = useCallback(() => {
    services.invoke('list_saved_searches').then(
      (answer) => {
        setList(savedSearchList(answer));
        setError(null);
      },
      // a list that cannot be read shows no section; saving says why it fails
      () => setList([]),
    );
  }, [services]);
  useEffect(() => {
    load();
    window.addEventListener(CHANGED, load);
    return () => window.removeEventListener(CHANGED, load);
  }, [load]);
  const remove = (id: number) => services.invoke('delete_saved_search', { id }).then(load, (failure) => setError(normalizeError(failure)));

  if (list.length === 0 && !error) return null;
  return (
    <section className="kayitli-aramalar" aria-labelledby="kayitli-baslik">
      <h3 id="kayitli-baslik" className="sol-baslik">
        {translate('search.saved_title')}
      </h3>
      {error && <ErrorLine>{translate(error.key, error.params)}</ErrorLine>}
      <ul className="klasor-listesi">
        {list.map((item) => (
          <li key={item.id} className="kayitli-arama">
            <button type="button" className="kova" onClick={() => search.open(parseSavedSearch(item.query))}>
              {item.name}
            </button>
            <button
              type="button"
              className="cip-sil"
              aria-label={translate('search.saved_delete', { name: item.name })}
              onClick={() => remove(item.id)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** Asks for a name and saves the current phrases and exclusions under it. */
export function SaveSearchDialog({ search, onKapat }: { search: SearchView; onKapat(): void }) {
  const services = useServices();
  const [name, setName] = useState('');
  const [error, setError] = useState<PageError | null>(null);
  const [busy, setBusy] = useState(false);
  const save = () => {
    if (busy) return;
    setBusy(true);
    services.invoke('save_search', { name, query: savedSearchText(search.savedParts()) }).then(
      () => {
        window.dispatchEvent(new CustomEvent(CHANGED));
        onKapat();
      },
      (failure) => {
        setBusy(false);
        setError(normalizeError(failure));
      },
    );
  };
  return (
    <Dialog
      tur="onay"
      perdeSinifi="onay-overlay"
      sinif="onay-modal"
      baslikId="arama-kaydet-baslik"
      kapanabilir={!busy}
      onKapat={() => !busy && onKapat()}
    >
      <h2 id="arama-kaydet-baslik">{translate('search.save_title')}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="alan">
          <span>{translate('search.save_name')}</span>
          <input data-autofocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {error && <ErrorLine>{translate(error.key, error.params)}</ErrorLine>}
        <div className="onay-dugmeler">
          <button type="button" disabled={busy} onClick={onKapat}>
            {translate('common.cancel')}
          </button>
          <Button variant="primary" type="submit" disabled={busy}>
            {translate('common.save')}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
