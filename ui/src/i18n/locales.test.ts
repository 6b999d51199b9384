import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LANGUAGES } from './registry';

const root = join(__dirname, '..', '..');
const dictionaries = Object.fromEntries(
  LANGUAGES.map((l) => [l.id, JSON.parse(readFileSync(join(root, 'locales', `${l.id}.json`), 'utf8')) as Record<string, string>]),
);
const en = dictionaries.en;
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe('the eight dictionaries', () => {
  it('have the same keys', () => {
    for (const l of LANGUAGES) expect(Object.keys(dictionaries[l.id]).sort(), l.id).toEqual(Object.keys(en).sort());
  });

  it('have the same placeholders for every key', () => {
    for (const l of LANGUAGES) {
      for (const key of Object.keys(en)) {
        expect(placeholders(dictionaries[l.id][key]), `${l.id} ${key}`).toEqual(placeholders(en[key]));
      }
    }
  });

  it('hold no empty texts', () => {
    for (const l of LANGUAGES)
      for (const [key, text] of Object.entries(dictionaries[l.id])) expect(text.trim(), `${l.id} ${key}`).not.toBe('');
  });

  it('keep every plural variant beside its base key', () => {
    for (const key of Object.keys(en)) {
      const m = /^(.*)\.(one|other)$/.exec(key);
      if (m) expect(en, key).toHaveProperty([m[1]]);
    }
  });

  it('contain every key the code names', () => {
    const namespaces = new Set(Object.keys(en).map((k) => k.split('.')[0]));
    const missing: string[] = [];
    // the slot table names plugin slots ("masa.olcu"), not texts
    // … and the recall settings file names a setting ("recall.ani_kalitesi")
    const notTexts = new Set([join(root, 'src', 'app', 'slots.tsx'), join(root, 'src', 'plugins', 'recallSettings.ts')]);
    for (const file of sourceFiles(join(root, 'src'))) {
      if (notTexts.has(file)) continue;
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(/['"`]([a-z_]+(?:\.[a-z0-9_]+)+)['"`]/g)) {
        const key = m[1];
        if (namespaces.has(key.split('.')[0]) && !(key in en)) missing.push(`${file}: ${key}`);
      }
      // template keys such as `grid.card_size.${size}` are checked through their known values
      for (const m of text.matchAll(/`([a-z_]+(?:\.[a-z0-9_]+)*)\.\$\{/g)) {
        if (!Object.keys(en).some((k) => k.startsWith(`${m[1]}.`))) missing.push(`${file}: ${m[1]}.*`);
      }
    }
    expect(missing).toEqual([]);
  });

  // No screen shows the phone window yet, so nothing else would notice one missing.
  it('hold the phone window texts with their placeholders, in each language', () => {
    const window: Record<string, string[]> = {
      kapsam_etiket: [],
      kapsam_bekleyenler: ['count', 'size'],
      kapsam_tumu: ['count', 'size'],
      kapsam_klasor: ['count', 'name', 'size'],
      kapsam_bos: [],
      vazgec: [],
      vazgec_soru: [],
      vazgec_onay: [],
      bekle: [],
      cep_once_esles: [],
      cep_bakiliyor: [],
      cep_hazirlaniyor: [],
      cep_sure: ['gecen', 'kalan'],
      cep_gecen: ['gecen'],
      cep_eksik: ['count'],
      gonderim_hazir: [],
    };
    for (const l of LANGUAGES) {
      for (const [name, wanted] of Object.entries(window)) {
        const key = `iphone.pencere.${name}`;
        expect(dictionaries[l.id], `${l.id} ${key}`).toHaveProperty([key]);
        expect(placeholders(dictionaries[l.id][key]), `${l.id} ${key}`).toEqual(wanted);
        if (l.id !== 'en') expect(dictionaries[l.id][key], `${l.id} ${key} is the English text`).not.toBe(en[key]);
      }
    }
  });

  it('speak to the user in German with Sie alone', () => {
    // the informal pronouns and verb forms that slip in beside the formal ones
    const informal = /\b(du|dich|dir|dein|deine|deinen|deinem|deiner|deines|kannst|musst|willst|hast|bist)\b/i;
    expect(Object.entries(dictionaries.de).filter(([, text]) => informal.test(text))).toEqual([]);
  });
});
