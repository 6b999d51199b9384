import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';
import { fileUrl } from '../bridge/transport';
import { CameraClocks } from './CameraClocks';

/** Window events that open the camera manager and the prompt for unidentified cameras. */
export const CAMERAS_EVENT = 'corvak:kameralar-ac';
export const CAMERA_PROMPT_EVENT = 'corvak:kamera-sor';

interface Camera {
  id: number;
  name: string;
  count: number;
}

interface UnknownSource {
  signature: string;
  sample: string;
  count: number;
  thumbs: string[];
}

/** Local files reach pictures through the application's asset scheme. */
export const assetUrl = fileUrl;

function CameraRow({ camera, onRename, onForget }: { camera: Camera; onRename(name: string): Promise<unknown>; onForget(): void }) {
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(camera.name);
  const save = () => {
    const trimmed = name.trim();
    // an empty name is never sent
    if (!trimmed || trimmed === camera.name) {
      setEditing(false);
      setName(camera.name);
      return;
    }
    onRename(trimmed).then(() => setEditing(false));
  };
  return (
    <li className="kamera">
      {editing ? (
        <form
          className="kamera-ad-formu"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <input aria-label={translate('cameras.name')} value={name} autoFocus onChange={(e) => setName(e.target.value)} />
          <Button type="submit" variant="primary" disabledReason={name.trim() ? undefined : translate('common.name_first')}>
            {translate('common.save')}
          </Button>
        </form>
      ) : (
        <>
          <span className="kamera-ad">{camera.name}</span>
          <span className="sayi">{translate('common.clip_count', { count: camera.count })}</span>
          <Button variant="ghost" onClick={() => setEditing(true)}>
            {translate('cameras.rename')}
          </Button>
          <Button variant="ghost" disabledReason={camera.count > 0 ? translate('cameras.forget_in_use') : undefined} onClick={onForget}>
            {translate('cameras.forget')}
          </Button>
        </>
      )}
    </li>
  );
}

export function CameraManager({ onKapat, onRelist }: { onKapat(): void; onRelist(): void }) {
  const services = useServices();
  const [cameras, setCameras] = useState<Camera[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(
    () =>
      services.invoke('list_cameras').then(
        (raw) =>
          setCameras(
            Array.isArray(raw)
              ? raw.map((c) => ({ id: Number(c?.id) || 0, name: String(c?.label ?? c?.name ?? ''), count: Number(c?.count) || 0 }))
              : [],
          ),
        (e) => {
          setCameras([]);
          setError(errorMessage(e));
        },
      ),
    [services],
  );
  useEffect(() => {
    load();
  }, [load]);

  const fail = (e: unknown) => {
    setError(errorMessage(e));
    throw e;
  };
  return (
    <Dialog onKapat={onKapat} baslikId="kamera-baslik" sinif="kameralar">
      <DialogHeader id="kamera-baslik" title={translate('cameras.title')} onClose={onKapat} />
      {error && <ErrorLine>{error}</ErrorLine>}
      {cameras === null ? (
        <p className="soluk">{translate('common.loading')}</p>
      ) : cameras.length === 0 ? (
        <p className="soluk">{translate('cameras.none')}</p>
      ) : (
        <ul className="kamera-listesi">
          {cameras.map((c) => (
            <CameraRow
              key={c.id}
              camera={c}
              onRename={(name) =>
                services.invoke('rename_camera', { id: c.id, name }).then(() => {
                  setError(null);
                  return load();
                }, fail)
              }
              onForget={() =>
                services.invoke('forget_camera', { id: c.id }).then(
                  () => {
                    setError(null);
                    load();
                    onRelist();
                  },
                  (e) => setError(errorMessage(e)),
                )
              }
            />
          ))}
        </ul>
      )}
      <CameraClocks onRelist={onRelist} />
    </Dialog>
  );
}

/** Asks the user to name the cameras the scan could not identify; each answer becomes a rule. */
export function CameraPrompt({ onKapat, onRelist }: { onKapat(): void; onRelist(): void }) {
  const services = useServices();
  const [items, setItems] = useState<UnknownSource[] | null>(null);
  const [names, setNames] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    services.invoke('unknown_sources').then(
      (raw) =>
        setItems(
          Array.isArray(raw)
            ? raw
                .filter((s) => s && typeof s.signature === 'string')
                .map((s) => ({
                  signature: s.signature,
                  sample: String(s.sample ?? ''),
                  count: Number(s.count) || 0,
                  thumbs: Array.isArray(s.thumbs) ? s.thumbs.map(String) : [],
                }))
            : [],
        ),
      (e) => {
        setItems([]);
        setError(errorMessage(e));
      },
    );
  }, [services]);

  useEffect(() => {
    if (items !== null && items.length === 0 && error === null) onKapat();
  }, [items, error, onKapat]);

  const assign = (signature: string) => {
    const name = (names[signature] ?? '').trim();
    if (!name) return;
    services.invoke('assign_source_camera', { signature, name }).then(
      () => {
        setError(null);
        setItems((list) => (list ?? []).filter((s) => s.signature !== signature));
        onRelist();
      },
      (e) => setError(errorMessage(e)),
    );
  };

  return (
    <Dialog onKapat={onKapat} baslikId="kamera-sor-baslik" sinif="kamera-sor">
      <DialogHeader id="kamera-sor-baslik" title={translate('cameras.prompt_title')} onClose={onKapat} />
      <p className="soluk">{translate('cameras.prompt_body')}</p>
      {error && <ErrorLine>{error}</ErrorLine>}
      <ul className="kamera-listesi">
        {(items ?? []).map((s) => (
          <li key={s.signature} className="kamera-sor-satir">
            <div className="kamera-resimler" aria-hidden="true">
              {s.thumbs.map((t) => (
                <img key={t} src={assetUrl(t)} alt="" />
              ))}
            </div>
            <div className="kamera-ornek">
              <span>{s.sample}</span>
              <span className="soluk">{translate('common.clip_count', { count: s.count })}</span>
            </div>
            <form
              className="kamera-ad-formu"
              onSubmit={(e) => {
                e.preventDefault();
                assign(s.signature);
              }}
            >
              <input
                aria-label={translate('cameras.name_for', { sample: s.sample })}
                placeholder={translate('cameras.name')}
                value={names[s.signature] ?? ''}
                onChange={(e) => setNames((n) => ({ ...n, [s.signature]: e.target.value }))}
              />
              <Button
                type="submit"
                variant="primary"
                disabledReason={(names[s.signature] ?? '').trim() ? undefined : translate('common.name_first')}
              >
                {translate('common.save')}
              </Button>
            </form>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
