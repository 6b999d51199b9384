import { describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import {
  applyProfile,
  cameraPreviewsDisabled,
  defaultPrefix,
  defaultRules,
  moveFolderToken,
  profileButtonText,
  readPreflight,
  readScopeCounts,
  rulesToSend,
  toggleFolderToken,
  toggleNameToken,
  type Profile,
} from './exportRules';

const profile = (p: Partial<Profile>): Profile => ({
  id: 1,
  name: 'Trip',
  folder_tokens: '',
  name_template: '',
  prefix: '',
  mode: 'copy',
  ...p,
});

describe('export rules the layer edits', () => {
  it('names a delivery after the local minute with two-digit fields', () => {
    expect(defaultPrefix(new Date(2026, 5, 2, 21, 45, 59))).toBe('2026-06-02 21.45');
    expect(defaultPrefix(new Date(2026, 0, 3, 4, 5))).toBe('2026-01-03 04.05');
    expect(defaultRules(new Date(2026, 5, 2, 21, 45))).toEqual({
      folder_tokens: ['{collection}'],
      name_template: '{collection}_{date}_{sequence}',
      prefix: '2026-06-02 21.45',
      mode: 'copy',
      kamera_onizlemeleri: false,
      yan_dosyalari_getir: true,
    });
  });

  it('applies a stored profile without empty pieces or {prefix} and keeps the delivery name', () => {
    const rules = { ...defaultRules(), prefix: 'Shoot day' };
    const applied = applyProfile(
      rules,
      profile({ folder_tokens: '{prefix},{camera},', name_template: '{camera}_{sequence}', prefix: 'Old', mode: 'move' }),
    );
    expect(applied).toMatchObject({ folder_tokens: ['{camera}'], name_template: '{camera}_{sequence}', prefix: 'Shoot day', mode: 'move' });
    expect(applyProfile(rules, profile({ folder_tokens: '' })).folder_tokens).toEqual([]);
    expect(applyProfile(rules, profile({ mode: 'teleport' })).mode).toBe('copy');
  });

  it.each([
    ['{collection}_{date}', '{tag}', '{collection}_{date}_{tag}'],
    ['{collection}_{date}_{tag}', '{tag}', '{collection}_{date}'],
    ['', '{tag}', '{tag}'],
    ['{tag}_{date}_{tag}', '{tag}', '{date}'],
    ['{date}__{tag}___{camera}', '{tag}', '{date}_{camera}'],
  ])('name chip on %j with %s gives %j', (template, token, expected) => {
    expect(toggleNameToken(template, token)).toBe(expected);
  });

  it('adds a folder token at the end, removes every copy, moves it within bounds', () => {
    expect(toggleFolderToken(['{collection}'], '{camera}')).toEqual(['{collection}', '{camera}']);
    expect(toggleFolderToken(['{camera}', '{date}', '{camera}'], '{camera}')).toEqual(['{date}']);
    expect(moveFolderToken(['a', 'b', 'c'], 2, -1)).toEqual(['a', 'c', 'b']);
    expect(moveFolderToken(['a', 'b'], 0, -1)).toEqual(['a', 'b']);
    expect(moveFolderToken(['a', 'b'], 1, 1)).toEqual(['a', 'b']);
  });

  it('sends the buckets the scopes hold and no camera previews where they cannot travel', () => {
    setLanguage('en');
    const rules = { ...defaultRules(), kamera_onizlemeleri: true, yan_dosyalari_getir: false, folder_tokens: ['{prefix}', '{date}'] };
    const sent = rulesToSend(rules, ['folders']);
    expect(Object.keys(sent.kova_adlari)).toEqual(['folders', 'sirada', 'vertical', 'horizontal', 'proxy', 'yan_dosyalar', 'fotograflar']);
    expect(sent.folder_tokens).toEqual(['{date}']);
    expect(sent.kamera_onizlemeleri).toBe(true);
    expect(Object.keys(rulesToSend(rules, ['maybe']).kova_adlari)).toContain('maybe');
    expect(Object.keys(rulesToSend(rules, ['maybe']).kova_adlari)).not.toContain('reject');
    expect(Object.keys(rulesToSend(rules, ['all']).kova_adlari)).toEqual(expect.arrayContaining(['maybe', 'reject', 'queued']));
    expect(cameraPreviewsDisabled({ ...rules, mode: 'move' })).toBe(true);
    expect(cameraPreviewsDisabled({ ...rules, yan_dosyalari_getir: true })).toBe(true);
    expect(rulesToSend({ ...rules, mode: 'move' }, ['all']).kamera_onizlemeleri).toBe(false);
  });

  it('labels the profile button by the active profile, the defaults or a custom layout', () => {
    setLanguage('en');
    const rules = defaultRules();
    expect(profileButtonText([], null, rules)).toBe('No saved profiles');
    const stored = profile({ name: 'Trip', folder_tokens: '{collection}', name_template: rules.name_template });
    expect(profileButtonText([stored], 'Trip', rules)).toBe('Trip');
    expect(profileButtonText([stored], null, rules)).toBe('Default');
    expect(profileButtonText([stored], 'Trip', { ...rules, mode: 'move' })).toBe('Custom');
  });

  it('reads scope counts and preflight answers defensively', () => {
    expect(readScopeCounts([['folders', 3], ['all', 9], ['odd', 1], 'x'])).toEqual({ folders: 3, all: 9 });
    expect(
      readPreflight({ gerekli: 10, bos: null, engeller: ['yer_yok', 4], kalicilik: { tam_indirme: false }, paylasimli: true }),
    ).toEqual({
      gerekli: 10,
      bos: null,
      engeller: ['yer_yok'],
      tam_indirme: false,
      paylasimli: true,
    });
  });
});
