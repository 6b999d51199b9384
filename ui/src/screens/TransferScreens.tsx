import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { CleanupPanel } from '../copies/CleanupPanel';
import { CopiesView } from '../copies/CopiesView';
import { RejectDuplicatesDialog } from '../copies/RejectDuplicates';
import { LinkProjectDialog } from '../link/LinkProjectDialog';
import { LINK_PROJECT_EVENT, readRequest, type LinkProjectRequest } from '../link/linkProject';
import { MHL_EVENT, MhlScreen } from '../mhl/MhlScreen';
import { CAMERA_PROMPT_EVENT, CAMERAS_EVENT, CameraManager, CameraPrompt } from '../sources/Cameras';
import { QuickCopyHost } from '../transfer/QuickCopyStrip';
import { SourceCheckHost } from '../transfer/SourceCheckDialog';
import { TransferCenter } from '../transfer/TransferCenter';
import './screens.css';

/** Window events that open the screens below. */
export const SCREEN_EVENTS = {
  rejectDuplicates: 'corvak:kopya-toplu-ele',
  compareCopies: 'corvak:kopyalari-karsilastir',
  cleanup: 'corvak:temizlik-ac',
  mhl: MHL_EVENT,
  cameras: CAMERAS_EVENT,
  cameraPrompt: CAMERA_PROMPT_EVENT,
  linkProject: LINK_PROJECT_EVENT,
} as const;

type Open =
  | { tur: 'rejectDuplicates' }
  | { tur: 'compareCopies'; id: number }
  | { tur: 'cleanup' }
  | { tur: 'mhl'; folder: string | null }
  | { tur: 'cameras' }
  | { tur: 'cameraPrompt' }
  | { tur: 'linkProject'; request: LinkProjectRequest }
  | null;

export function openScreen(event: keyof typeof SCREEN_EVENTS, detail?: unknown) {
  window.dispatchEvent(new CustomEvent(SCREEN_EVENTS[event], { detail }));
}

/**
 * The screens of transfers, hash lists and copies, opened by window events so
 * any part of the page (buttons, menu, other screens) can reach them.
 */
export function TransferScreens({
  known,
  onRelist,
  onShowFilters,
}: {
  known: { id: number; name?: string; path?: string }[];
  onRelist(): void;
  onShowFilters(filters: string[]): void;
}) {
  const services = useServices();
  const [open, setOpen] = useState<Open>(null);

  useEffect(() => {
    const handlers: [string, (e: Event) => void][] = [
      [SCREEN_EVENTS.rejectDuplicates, () => setOpen({ tur: 'rejectDuplicates' })],
      [
        SCREEN_EVENTS.compareCopies,
        (e) => {
          const id = Number((e as CustomEvent).detail);
          if (Number.isInteger(id) && id > 0) setOpen({ tur: 'compareCopies', id });
        },
      ],
      [SCREEN_EVENTS.cleanup, () => setOpen({ tur: 'cleanup' })],
      [
        SCREEN_EVENTS.mhl,
        (e) => setOpen({ tur: 'mhl', folder: typeof (e as CustomEvent).detail === 'string' ? (e as CustomEvent).detail : null }),
      ],
      [SCREEN_EVENTS.cameras, () => setOpen({ tur: 'cameras' })],
      [SCREEN_EVENTS.cameraPrompt, () => setOpen({ tur: 'cameraPrompt' })],
      [
        SCREEN_EVENTS.linkProject,
        (e) => {
          const request = readRequest((e as CustomEvent).detail);
          if (request) setOpen({ tur: 'linkProject', request });
        },
      ],
    ];
    for (const [name, fn] of handlers) window.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of handlers) window.removeEventListener(name, fn);
    };
  }, []);

  const close = () => setOpen(null);
  return (
    <>
      <SourceCheckHost services={services} />
      <TransferCenter />
      <QuickCopyHost />
      {open?.tur === 'rejectDuplicates' && <RejectDuplicatesDialog onKapat={close} onRejected={onRelist} />}
      {open?.tur === 'compareCopies' && <CopiesView clipId={open.id} known={known} onKapat={close} onRejected={onRelist} />}
      {open?.tur === 'cleanup' && (
        <CleanupPanel
          onKapat={close}
          onChanged={onRelist}
          onShow={(filters) => {
            close();
            onShowFilters(filters);
          }}
        />
      )}
      {open?.tur === 'mhl' && <MhlScreen onKapat={close} initialFolder={open.folder} />}
      {open?.tur === 'cameras' && <CameraManager onKapat={close} onRelist={onRelist} />}
      {open?.tur === 'cameraPrompt' && <CameraPrompt onKapat={close} onRelist={onRelist} />}
      {open?.tur === 'linkProject' && <LinkProjectDialog request={open.request} onKapat={close} />}
    </>
  );
}
