import { useCallback, useEffect, useRef, useState } from 'react';
import { normalizeError } from '../bridge/errors';
import { useServices, type PageServices } from '../bridge/services';
import { hasKey, translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { Dialog } from '../layers/Dialog';
import { SCREEN_ACTION_EVENT } from '../notices/actions';
import { Button, CloseButton, DialogHeader } from '../widgets/widgets';

export const UNDO_HOLD_MS = 450;
export const HISTORY_PAGE = 11;
const OPEN_HISTORY = 'corvak:geri-al-gecmisi-ac';
const UNDO_DONE = 'corvak:geri-alindi';
const OFFER = 'corvak:geri-al-teklifi';

export interface UndoSummary {
  grup?: number;
  tur: string;
  adet: number;
  deger: string | null;
}

function isSummary(v: unknown): v is UndoSummary {
  return !!v && typeof v === 'object' && typeof (v as UndoSummary).tur === 'string' && typeof (v as UndoSummary).adet === 'number';
}

/** "Rejected ×3", "Note ×1": what an undo step would put back. */
export function stepText(step: UndoSummary): string {
  const value = step.tur === 'state' && step.deger && hasKey(`decision.${step.deger}`) ? translate(`decision.${step.deger}`) : null;
  const kind = value ?? (hasKey(`undo.kind.${step.tur}`) ? translate(`undo.kind.${step.tur}`) : translate('undo.kind.change'));
  return translate('undo.step', { kind, count: step.adet });
}

export function openUndoHistory() {
  window.dispatchEvent(new CustomEvent(OPEN_HISTORY));
}

/** The messages an undo answer calls for; every undo is followed by a reload. */
export function undoMessages(answer: unknown): string[] {
  if (!answer || typeof answer !== 'object') return [];
  const a = answer as { atlanan?: unknown; copte?: unknown; basarisiz?: unknown };
  const messages: string[] = [];
  if (Number(a.basarisiz) > 0) messages.push(translate('error.backend.undo_failed_skipped'));
  if (Number(a.atlanan) > 0) messages.push(translate('undo.skipped', { count: Number(a.atlanan) }));
  if (Number(a.copte) > 0) messages.push(translate('undo.out_of_library', { count: Number(a.copte) }));
  return messages;
}

function say(messages: string[]) {
  if (messages.length === 0) return;
  window.dispatchEvent(new CustomEvent(UNDO_DONE, { detail: messages }));
  duyur(messages.join(' '));
}

/** Runs one undo command, says what it calls for and reloads the views, also after a failure. */
export async function runUndo(services: PageServices, command: 'undo_last' | 'undo_to' | 'undo_grup', args: object, reload: () => unknown) {
  try {
    const answer = await services.invoke(command, args);
    say(undoMessages(answer));
    return answer;
  } catch (error) {
    const failure = normalizeError(error);
    say([translate(failure.key, failure.params)]);
    return null;
  } finally {
    await reload();
  }
}

/** An answer carrying an undo group number offers to undo exactly that step. */
export function offerUndo(answer: unknown) {
  const grup = answer && typeof answer === 'object' ? (answer as { grup?: unknown }).grup : undefined;
  if (typeof grup === 'number' && Number.isInteger(grup) && grup > 0) window.dispatchEvent(new CustomEvent(OFFER, { detail: grup }));
}

/**
 * The undo button, labelled with what the next undo reverts. A click undoes
 * it; holding the button opens the history instead. `revision` changes with
 * every reload of the views, and the label is read again then.
 */
export function UndoButton({ onUndo, revision }: { onUndo(): void; revision: unknown }) {
  const services = useServices();
  const [peek, setPeek] = useState<UndoSummary | null>(null);
  useEffect(() => {
    let current = true;
    services.invoke('undo_peek').then(
      (answer) => current && setPeek(isSummary(answer) ? answer : null),
      () => current && setPeek(null),
    );
    return () => {
      current = false;
    };
  }, [services, revision]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const held = useRef(false);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const label = peek ? translate('undo.label', { step: stepText(peek) }) : translate('undo.button');
  return (
    <>
      <Button
        variant="ghost"
        className="geri-al"
        title={`${label} — ${translate('undo.history_hint')}`}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          held.current = false;
          clear();
          timer.current = setTimeout(() => {
            held.current = true;
            openUndoHistory();
          }, UNDO_HOLD_MS);
        }}
        onPointerUp={clear}
        onPointerLeave={clear}
        onClick={() => {
          if (held.current) {
            held.current = false;
            return;
          }
          onUndo();
        }}
      >
        {label}
      </Button>
      <UndoNotice />
    </>
  );
}

/** The last undo's messages, shown until the next undo or for a few seconds. */
function UndoNotice() {
  const [messages, setMessages] = useState<string[]>([]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const on = (event: Event) => {
      setMessages((event as CustomEvent<string[]>).detail);
      clearTimeout(timer);
      timer = setTimeout(() => setMessages([]), 8000);
    };
    window.addEventListener(UNDO_DONE, on);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(UNDO_DONE, on);
    };
  }, []);
  if (messages.length === 0) return null;
  return (
    <span className="geri-al-mesaj" role="status">
      {messages.join(' ')}
    </span>
  );
}

/** The undo history: opened by holding the undo key or button, paged by 11, a choice undoes down to it. */
export function UndoHistory({ reload }: { reload(): unknown }) {
  const services = useServices();
  const [open, setOpen] = useState(false);
  const [steps, setSteps] = useState<UndoSummary[]>([]);
  const [more, setMore] = useState(false);
  const loadPage = useCallback(
    (offset: number) =>
      services.invoke('undo_history', { limit: HISTORY_PAGE, offset }).then(
        (answer) => {
          const page = Array.isArray(answer) ? answer.filter(isSummary) : [];
          setSteps((s) => (offset === 0 ? page : [...s, ...page]));
          setMore(page.length === HISTORY_PAGE);
        },
        () => setMore(false),
      ),
    [services],
  );
  useEffect(() => {
    const on = () => {
      setSteps([]);
      setOpen(true);
      loadPage(0);
    };
    window.addEventListener(OPEN_HISTORY, on);
    return () => window.removeEventListener(OPEN_HISTORY, on);
  }, [loadPage]);
  if (!open) return null;
  const close = () => setOpen(false);
  return (
    <Dialog onKapat={close} baslikId="geri-al-gecmis-baslik" sinif="geri-al-gecmisi">
      <DialogHeader id="geri-al-gecmis-baslik" title={translate('undo.history_title')} onClose={close} />
      {steps.length === 0 ? (
        <p className="soluk">{translate('undo.nothing')}</p>
      ) : (
        <ol className="geri-al-listesi">
          {steps.map((step) => (
            <li key={step.grup}>
              <Button
                variant="ghost"
                onClick={() => {
                  close();
                  runUndo(services, 'undo_to', { grup: step.grup }, reload);
                }}
              >
                {stepText(step)}
              </Button>
            </li>
          ))}
        </ol>
      )}
      {more && (
        <Button variant="secondary" onClick={() => loadPage(steps.length)}>
          {translate('undo.history_more')}
        </Button>
      )}
    </Dialog>
  );
}

/** The offer to undo the step an action just made, gone once that step is no longer live. */
export function UndoOffer({ reload }: { reload(): unknown }) {
  const services = useServices();
  const [grup, setGrup] = useState<number | null>(null);
  useEffect(() => {
    const on = (event: Event) => setGrup((event as CustomEvent<number>).detail);
    window.addEventListener(OFFER, on);
    // a notice's undo button undoes its step at once
    const fromNotice = (event: Event) => {
      const detail = (event as CustomEvent<{ eylem?: unknown; grup?: unknown }>).detail;
      if (detail?.eylem !== 'undo_step' || typeof detail.grup !== 'number') return;
      setGrup((g) => (g === detail.grup ? null : g));
      runUndo(services, 'undo_grup', { grup: detail.grup }, reload);
    };
    window.addEventListener(SCREEN_ACTION_EVENT, fromNotice);
    return () => {
      window.removeEventListener(OFFER, on);
      window.removeEventListener(SCREEN_ACTION_EVENT, fromNotice);
    };
  }, [services, reload]);
  useEffect(() => {
    if (grup === null) return;
    const check = () =>
      services.invoke('undo_grup_canli', { grup }).then(
        (live) => {
          if (live === false) setGrup((g) => (g === grup ? null : g));
        },
        () => {},
      );
    return services.dinle('katalog-tablolar-degisti', check);
  }, [services, grup]);
  if (grup === null) return null;
  return (
    <div className="geri-al-teklifi" role="status">
      <span>{translate('undo.offer')}</span>
      <Button
        variant="secondary"
        onClick={() => {
          setGrup(null);
          runUndo(services, 'undo_grup', { grup }, reload);
        }}
      >
        {translate('undo.button')}
      </Button>
      <CloseButton onClick={() => setGrup(null)} />
    </div>
  );
}
