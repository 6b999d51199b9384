import { describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { chipLabel } from '../search/rules';
import { buildFilterPanel, filterSection, toggledFilters, type ActiveFilters, type PanelSection } from './panel';

const none: ActiveFilters = { filters: [], tag: '' };
const chip = (name: string, count = 1, label = '') => ({ id: 0, name, label, count });

/** Section → row → keys, the shape a reader of the panel sees. */
function shape(sections: PanelSection[]): Record<string, Record<string, string[]>> {
  return Object.fromEntries(sections.map((s) => [s.id, Object.fromEntries(s.rows.map((r) => [r.id, r.chips.map((c) => c.row.name)]))]));
}

describe('the filter panel', () => {
  it('places chips in the rows of their sections, in the rows’ own order', () => {
    const answer = [
      chip('fhd', 2),
      chip('vertical', 1),
      chip('horizontal', 3),
      chip('titled', 0),
      chip('untagged', 4),
      chip('codec_hevc', 2),
      chip('bit10', 1),
      chip('codec_h264', 1),
      chip('windy', 1),
      chip('sense_drone', 1),
      chip('cam:Sony', 2),
      chip('nocamera', 1),
      chip('cam:Canon', 1),
      chip('etiket:deniz', 2),
      chip('has_dupes', 2),
    ];
    expect(shape(buildFilterPanel(answer, none))).toEqual({
      ne: { yon: ['vertical', 'horizontal'], durum: ['untagged'], etiketler: ['etiket:deniz'], diger: ['has_dupes'] },
      nereden: { kamera: ['cam:Sony', 'cam:Canon', 'nocamera'] },
      sense: { 'sense-cekim': ['sense_drone'], 'sense-kusur': ['windy'] },
      teknik: { cozunurluk: ['fhd'], kodek: ['codec_h264', 'codec_hevc', 'bit10'] },
    });
    const [what] = buildFilterPanel(answer, none);
    expect([what.title, what.rows[0].title]).toEqual(['tumsuz.section.what', 'axis.orientation']);
  });

  it.each([
    ['a chip that keeps no clip is left out', [chip('vertical', 0), chip('fhd', 1)], none, { teknik: { cozunurluk: ['fhd'] } }],
    ['one in force stays at 0', [chip('vertical', 0)], { filters: ['vertical'], tag: '' }, { ne: { yon: ['vertical'] } }],
    ['one in force that the answer lost is kept', [], { filters: ['fps_slowmo'], tag: '' }, { teknik: { kareHizi: ['fps_slowmo'] } }],
    [
      'a tag in force is kept',
      [chip('fhd')],
      { filters: [], tag: 'gece' },
      { ne: { etiketler: ['etiket:gece'] }, teknik: { cozunurluk: ['fhd'] } },
    ],
    ['gate counts are no chips', [chip('kapi:noted', 5), chip('kapi:tagged', 2)], none, {}],
    [
      'a key comes once, from the first of its chips that keeps clips',
      [chip('fhd', 0), chip('fhd', 7), chip('fhd', 3)],
      none,
      { teknik: { cozunurluk: ['fhd'] } },
    ],
    [
      'a country has no place in the location row',
      [chip('yer:TR', 3), chip('yer:TR/Izmir', 3, 'İzmir')],
      none,
      { nereden: { konum: ['yer:TR/Izmir'], diger: ['yer:TR'] } },
    ],
    ['an unknown answer shows nothing', null, none, {}],
  ])('%s', (_name, answer, active, expected) => {
    expect(shape(buildFilterPanel(answer, active))).toEqual(expected);
  });

  it('orders shoots newest first, else days newest first, places and subjects by clips', () => {
    const sessions = [chip('session:5-9'), chip('session:12-20'), chip('session:x'), chip('date:2024-01-02'), chip('date:2024-03-01')];
    expect(shape(buildFilterPanel(sessions, none)).nereden).toEqual({
      cekim: ['session:12-20', 'session:5-9', 'session:x'],
      diger: ['date:2024-01-02', 'date:2024-03-01'],
    });
    const days = [chip('date:2024-01-02'), chip('date:2024-03-01'), chip('date:2023-12-31')];
    expect(shape(buildFilterPanel(days, none)).nereden.cekim).toEqual(['date:2024-03-01', 'date:2024-01-02', 'date:2023-12-31']);
    const places = [
      chip('konumlu', 9),
      chip('yer:TR/B', 2, 'Bodrum'),
      chip('yer:TR/A', 5, 'Ankara'),
      chip('yer:TR/X', 2, ''),
      chip('yer:TR/C', 2, 'Antalya'),
    ];
    expect(shape(buildFilterPanel(places, none)).nereden.konum).toEqual(['konumlu', 'yer:TR/A', 'yer:TR/X', 'yer:TR/C', 'yer:TR/B']);
    const subjects = [
      chip('sense_konu_kedi', 2, 'Kedi'),
      chip('sense_konu_deniz', 5, 'Deniz'),
      chip('sense_konu_', 9),
      chip('sense_konu_at', 2, 'At'),
    ];
    expect(shape(buildFilterPanel(subjects, none)).sense['sense-konu']).toEqual(['sense_konu_deniz', 'sense_konu_kedi', 'sense_konu_at']);
  });

  it('counts a repeated key by its first chip that keeps clips', () => {
    const [tech] = buildFilterPanel([chip('fhd', 0), chip('fhd', 7), chip('fhd', 3)], none);
    expect(tech.rows[0].chips.map((c) => c.row.count)).toEqual([7]);
  });

  it('marks the chips in force, the tag by the listing’s tag', () => {
    const sections = buildFilterPanel([chip('vertical'), chip('horizontal'), chip('etiket:gece'), chip('etiket:deniz')], {
      filters: ['vertical'],
      tag: 'gece',
    });
    const active = sections
      .flatMap((s) => s.rows.flatMap((r) => r.chips))
      .filter((c) => c.active)
      .map((c) => c.row.name);
    expect(active).toEqual(['vertical', 'etiket:gece']);
    expect(toggledFilters(['vertical'], 'fhd')).toEqual(['vertical', 'fhd']);
    expect(toggledFilters(['vertical', 'fhd'], 'vertical')).toEqual(['fhd']);
  });

  it.each([
    ['windy', 'sense'],
    ['voiced', 'sense'],
    ['sense_konu_kedi', 'sense'],
    ['bit10', 'teknik'],
    ['mxf', 'teknik'],
    ['long', 'ne'],
    ['yuz_yok', 'ne'],
    ['nocamera', 'nereden'],
    ['zamansiz', 'nereden'],
    ['kaynak:3', 'nereden'],
  ])('puts %s in the section %s', (key, section) => {
    expect(filterSection(key)).toBe(section);
  });
});

describe('chip names', () => {
  it.each([
    [chip('cam:Sony', 1, 'Sony FX3'), 'Sony FX3'],
    [chip('fps_slowmo'), '90+ FPS'],
    [chip('codec_hevc'), 'HEVC / H.265'],
    [chip('bit10'), '10-bit and above'],
    [chip('fps_smooth'), '~50–60 FPS'],
    [chip('vertical'), 'Vertical'],
    [chip('etiket:gece'), '#gece'],
    [chip('cam:O’Brien %_'), 'O’Brien %_'],
    [chip('date:2024-05-03'), '3 May'],
    [chip('kaynak:4', 1, 'Kart A'), 'Kart A'],
    [chip('link_baska'), 'link_baska'],
  ])('%o is named %s', (row, name) => {
    expect(chipLabel(row)).toBe(name);
  });

  it('follows the interface language', () => {
    setLanguage('tr');
    try {
      expect(chipLabel(chip('fps_slowmo'))).toBe('90+ FPS');
      expect(chipLabel(chip('vertical'))).toBe('Dikey');
    } finally {
      setLanguage('en');
    }
  });

  it('names a shoot by its span and an unnamed import by its start', () => {
    const shoot = chipLabel(chip('session:1714730400-1714735800'));
    expect(shoot).toMatch(/·/);
    expect(shoot).not.toContain('session:');
    expect(chipLabel({ ...chip('parti:3'), an: 1714730400 })).not.toContain('parti:');
    expect(chipLabel(chip('parti:3'))).toBe('parti:3');
  });
});
