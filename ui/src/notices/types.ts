export type Level = 'kritik' | 'eksik' | 'bilgi';
export type Tone = 'dikkat' | 'eksik' | 'notr';

/** What the application hands to the center: one per source at a time. */
export interface NoticeInput {
  kaynak: string;
  anahtar: string;
  seviye: Level;
  veri?: Record<string, unknown>;
  imza?: string;
  eylem?: string;
  tost?: boolean;
  durum?: boolean;
  tekrarSay?: boolean;
  /** The live text of a plain failure, shown until the notice is stored. */
  mesaj?: string;
  onKaydedildi?(): void;
}

/** A stored notice as the logic returns it, newest first. */
export interface NotificationRow {
  id: number;
  an: number;
  seviye: string;
  anahtar: string;
  veri: string | null;
  eylem: string | null;
  okundu: number;
  tekrar: number;
}

export interface NoticeAction {
  id: string;
  etiket: string;
  veri: Record<string, unknown>;
}

export interface DisplayedNotice {
  id: string;
  anahtar: string;
  mesaj: string;
  ayrinti?: string;
  tekrar: number;
  gecmis: boolean;
  ton: Tone;
  zaman: number;
  okunmadi: boolean;
  etkin: boolean;
  tost: boolean;
  eylem: NoticeAction | null;
  veri: Record<string, unknown>;
  seviye: Level;
}

export const TONE: Record<Level, Tone> = { kritik: 'dikkat', eksik: 'eksik', bilgi: 'notr' };

export function levelOf(text: string): Level {
  return text === 'kritik' || text === 'eksik' ? text : 'bilgi';
}
