import type { PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { duyur } from '../layers/announcer';
import { updateFacts } from '../notices/store';

export interface ParsedCube {
  boyut: number;
  veri: Float32Array;
  alt: [number, number, number];
  ust: [number, number, number];
  baslik: string | null;
}

export type CubeFailureReason = 'tek_boyutlu' | 'boyut' | 'gecersiz';

export class CubeParseError extends Error {
  constructor(
    readonly sebep: CubeFailureReason,
    message: string,
  ) {
    super(message);
  }
}

const fail = (sebep: CubeFailureReason, message: string): never => {
  throw new CubeParseError(sebep, message);
};

function triple(tokens: string[], line: number): [number, number, number] {
  if (tokens.length !== 3) fail('gecersiz', `satır ${line}: üç sayı bekleniyordu`);
  const values = tokens.map((t) => Number(t));
  if (values.some((v) => !Number.isFinite(v))) fail('gecersiz', `satır ${line}: sayı değil`);
  return values as [number, number, number];
}

/** Reads a .cube text; failures carry a reason code for the notice. */
export function parse_cube_text(text: string): ParsedCube {
  const lines = text.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
  let boyut = 0;
  let veri: Float32Array | null = null;
  let count = 0;
  let alt: [number, number, number] = [0, 0, 0];
  let ust: [number, number, number] = [1, 1, 1];
  let baslik: string | null = null;
  lines.forEach((raw, index) => {
    const line = index + 1;
    const hash = raw.indexOf('#');
    const body = (hash >= 0 ? raw.slice(0, hash) : raw).trim();
    if (body === '') return;
    if (/^[A-Za-z_]/.test(body)) {
      const tokens = body.split(/\s+/);
      const keyword = tokens[0].toUpperCase();
      const args = tokens.slice(1);
      switch (keyword) {
        case 'TITLE': {
          const rest = body
            .slice(tokens[0].length)
            .replace(/^\s+/, '')
            .replace(/^"/, '')
            .replace(/\s+$/, '')
            .replace(/"$/, '')
            .replace(/\s+$/, '');
          baslik = rest === '' ? null : rest;
          return;
        }
        case 'LUT_1D_SIZE':
        case 'LUT_1D_INPUT_RANGE':
          return fail('tek_boyutlu', `satır ${line}: 1D LUT`);
        case 'LUT_3D_SIZE': {
          const value = args.length === 1 ? Number(args[0]) : NaN;
          if (!Number.isInteger(value)) fail('gecersiz', `satır ${line}: boyut`);
          if (value < 2 || value > 65) fail('boyut', `boyut ${value}`);
          if (veri) fail('gecersiz', `satır ${line}: ikinci LUT_3D_SIZE`);
          boyut = value;
          veri = new Float32Array(value * value * value * 3);
          return;
        }
        case 'DOMAIN_MIN':
          alt = triple(args, line);
          return;
        case 'DOMAIN_MAX':
          ust = triple(args, line);
          return;
        case 'LUT_3D_INPUT_RANGE': {
          const values = args.map(Number);
          if (values.length !== 2 || values.some((v) => !Number.isFinite(v))) fail('gecersiz', `satır ${line}: giriş aralığı`);
          alt = [values[0], values[0], values[0]];
          ust = [values[1], values[1], values[1]];
          return;
        }
        default:
          return;
      }
    }
    if (!veri) return fail('gecersiz', `satır ${line}: LUT_3D_SIZE'dan önce veri`);
    const rgb = triple(body.split(/\s+/), line);
    if (count === boyut ** 3) fail('gecersiz', `satır ${line}: fazla veri`);
    (veri as Float32Array).set(rgb, count * 3);
    count++;
  });
  if (!veri) fail('gecersiz', 'LUT_3D_SIZE yok');
  if (count !== boyut ** 3) fail('gecersiz', `${boyut ** 3} örnek bekleniyordu, ${count} geldi`);
  for (let c = 0; c < 3; c++) if (!(ust[c] > alt[c])) fail('gecersiz', "DOMAIN_MAX, DOMAIN_MIN'den büyük olmalı");
  return { boyut, veri: veri as unknown as Float32Array, alt, ust, baslik };
}

/** The name a stored copy is shown under: no folder, no import stamp, no extension. */
export function lut_display_name(yol: string): string {
  return yol
    .slice(yol.lastIndexOf('/') + 1)
    .replace(/^\d+-/, '')
    .replace(/\.cube$/i, '');
}

export interface LutState {
  kup: ParsedCube | null;
  ad: string | null;
  acik: boolean;
}

const INITIAL: LutState = { kup: null, ad: null, acik: false };

/** The page's one LUT: read as an external store by the views. */
export const lut_store = (() => {
  let state: LutState = INITIAL;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(next: LutState) {
      state = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    reset() {
      this.set(INITIAL);
    },
  };
})();

const NOTICE_KEYS: Record<CubeFailureReason, string> = {
  tek_boyutlu: 'lut.hata.tek_boyutlu',
  boyut: 'lut.hata.boyut',
  gecersiz: 'lut.hata.gecersiz',
};

function lutNotice(anahtar: string) {
  updateFacts({ playerNotice: { kaynak: 'lut', seviye: 'eksik', anahtar, tost: true } });
}

/** Start-up: a remembered LUT comes back switched off; any failure leaves none. */
export async function loadLut(services: PageServices): Promise<void> {
  try {
    const file = await services.invoke<{ yol: string; metin: string } | null>('lut_oku', {});
    if (!file) return lut_store.reset();
    lut_store.set({ kup: parse_cube_text(file.metin), ad: lut_display_name(file.yol), acik: false });
  } catch {
    lut_store.reset();
  }
}

let choosing = false;

/** The settings button: pick a file, import it, check it, select it. */
export async function chooseLut(services: PageServices): Promise<void> {
  if (choosing) return;
  choosing = true;
  try {
    const chosen = await services.invoke<unknown>('plugin:dialog|open', {
      options: { multiple: false, directory: false, title: translate('lut.sec'), filters: [{ name: 'LUT (.cube)', extensions: ['cube'] }] },
    });
    if (typeof chosen !== 'string' || chosen === '') return;
    const file = await services.invoke<{ yol: string; metin: string }>('lut_ice_al', { kaynak: chosen });
    let kup: ParsedCube;
    try {
      kup = parse_cube_text(file.metin);
    } catch (error) {
      lutNotice(NOTICE_KEYS[(error as CubeParseError).sebep] ?? 'lut.hata.gecersiz');
      return;
    }
    await services.invoke('lut_sec', { yol: file.yol });
    lut_store.set({ kup, ad: lut_display_name(file.yol), acik: true });
    duyur(translate('lut.acik'));
  } catch {
    lutNotice('lut.hata.okunamadi');
  } finally {
    choosing = false;
  }
}

export async function removeLut(services: PageServices): Promise<void> {
  await services.invoke('lut_sec', { yol: null }).catch(() => {});
  lut_store.reset();
}

export function toggleLut() {
  const s = lut_store.get();
  if (!s.kup) return;
  lut_store.set({ ...s, acik: !s.acik });
  duyur(translate(s.acik ? 'lut.kapali' : 'lut.acik'));
}

/** The renderer could not draw: the LUT goes off with a notice. */
export function lutRendererFailed() {
  const s = lut_store.get();
  if (!s.acik) return;
  lut_store.set({ ...s, acik: false });
  lutNotice('lut.hata.webgl');
}
