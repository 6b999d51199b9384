import { errorText } from '../bridge/errors';

/** What the update popover shows: nothing yet, the download, the verified package, the install, or a failure. */
export type PopoverState =
  | { tur: 'bos' }
  | { tur: 'iniyor'; inen: number; toplam: number }
  | { tur: 'hazir' }
  | { tur: 'kuruluyor' }
  | { tur: 'hata'; mesaj: string };

export interface StatusPayload {
  tur?: string;
  version?: string;
  inen?: number;
  toplam?: number;
  mesaj?: unknown;
}

const count = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n : 0);

/** A download status (the event or the status command) applied to the popover of `version`. */
export function applyStatus(state: PopoverState, payload: StatusPayload, version: string): PopoverState {
  if (payload.tur === 'hata') return { tur: 'hata', mesaj: errorText(payload.mesaj) };
  if (payload.tur === 'bos') return state.tur === 'iniyor' ? { tur: 'bos' } : state;
  // a download of another version says nothing about this one
  if (payload.version !== version) return state;
  if (payload.tur === 'hazir') return { tur: 'hazir' };
  return { tur: 'iniyor', inen: count(payload.inen), toplam: count(payload.toplam) };
}

/** Progress only moves a download that is running. */
export function applyProgress(state: PopoverState, payload: { inen?: number; toplam?: number }): PopoverState {
  return state.tur === 'iniyor' ? { tur: 'iniyor', inen: count(payload.inen), toplam: count(payload.toplam) } : state;
}

export function percent(inen: number, toplam: number): number {
  return toplam === 0 ? 0 : Math.min(100, Math.floor((inen * 100) / toplam));
}
