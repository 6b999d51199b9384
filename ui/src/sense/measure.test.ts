import { describe, expect, it } from 'vitest';
import { NOT_READY, applyChoice, cevapOf, emptySheet, keyAction, sampleSize, sheetReady, stillCells, type OrnekKlip } from './measure';

const clip = (konular: string[]): OrnekKlip => ({
  id: 7,
  rastgele: true,
  konular: konular.map((k) => ({ anahtar: `sense_konu_${k}`, ad: k })),
  ad: 'a.mov',
  duration_ms: null,
  thumb_path: null,
  atlas_path: null,
  atlas_hucre_w: null,
  atlas_hucre_h: null,
  atlas_sutun: null,
  atlas_hucre_sayisi: null,
});

describe('the measurement sheet', () => {
  it('spreads the still cells evenly and shows at most eight', () => {
    expect(stillCells(20)).toEqual([0, 2, 5, 7, 10, 12, 15, 17]);
    expect(stillCells(3)).toEqual([0, 1, 2]);
    expect(stillCells(8)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(stillCells(0)).toEqual([]);
  });

  it('asks for what is left of 150, or 50 more', () => {
    expect([0, 12, 149, 150, 400].map(sampleSize)).toEqual([150, 138, 1, 50, 50]);
  });

  it('maps keys by their physical place and leaves composed or modified keys alone', () => {
    const rows: [Partial<KeyboardEvent>, unknown][] = [
      [
        { key: '1', code: 'Digit1' },
        { kind: 'mekan', value: 'ic' },
      ],
      [
        { key: '"', code: 'Digit2' },
        { kind: 'mekan', value: 'dis' },
      ],
      [
        { key: 'a', code: 'KeyQ' },
        { kind: 'kadraj', value: 'yakin' },
      ],
      [
        { key: 'z', code: 'KeyW' },
        { kind: 'kadraj', value: 'orta' },
      ],
      [
        { key: 'E', code: '' },
        { kind: 'kadraj', value: 'genis' },
      ],
      [
        { key: 'r', code: 'KeyR' },
        { kind: 'kadraj', value: 'belirsiz' },
      ],
      [
        { key: 's', code: 'KeyS' },
        { kind: 'toggle', value: 'selfie' },
      ],
      [
        { key: 'd', code: 'KeyD' },
        { kind: 'toggle', value: 'drone' },
      ],
      [
        { key: 't', code: 'KeyT' },
        { kind: 'subject', index: 0 },
      ],
      [
        { key: 'z', code: 'KeyY' },
        { kind: 'subject', index: 1 },
      ],
      [{ key: 'Enter', code: 'Enter' }, { kind: 'save' }],
      [{ key: 'ArrowLeft', code: 'ArrowLeft' }, { kind: 'back' }],
      [{ key: ' ', code: 'Space' }, { kind: 'play' }],
      [{ key: 'q', code: 'KeyQ', ctrlKey: true }, null],
      [{ key: 'q', code: 'KeyQ', altKey: true }, null],
      [{ key: 'q', code: 'KeyQ', metaKey: true }, null],
      [{ key: 'Process', code: 'KeyQ', isComposing: true }, null],
      [{ key: 'q', code: 'KeyQ', keyCode: 229 }, null],
      [{ key: 'x', code: 'KeyX' }, null],
    ];
    for (const [event, want] of rows)
      expect(keyAction({ key: '', code: '', ...event } as KeyboardEvent), JSON.stringify(event)).toEqual(want);
  });

  it('sends every subject of the clip, the third always right, and refuses an unready sheet', () => {
    const three = clip(['sea', 'beach', 'harbor']);
    let sheet = emptySheet();
    expect(sheetReady(sheet)).toBe(false);
    expect(() => cevapOf(three, sheet)).toThrow(NOT_READY);
    sheet = applyChoice(sheet, { kind: 'mekan', value: 'dis' }, three);
    sheet = applyChoice(sheet, { kind: 'kadraj', value: 'genis' }, three);
    sheet = applyChoice(sheet, { kind: 'subject', index: 1 }, three);
    sheet = applyChoice(sheet, { kind: 'toggle', value: 'drone' }, three);
    expect(cevapOf(three, sheet)).toEqual({
      mekan: 'dis',
      kadraj: 'genis',
      selfie: false,
      drone: true,
      konular: [
        { anahtar: 'sense_konu_sea', dogru: true },
        { anahtar: 'sense_konu_beach', dogru: false },
        { anahtar: 'sense_konu_harbor', dogru: true },
      ],
      rastgele: true,
    });
    // toggling twice puts it back; T on a clip without subjects changes nothing
    expect(applyChoice(sheet, { kind: 'subject', index: 1 }, three).yanlis).toEqual([]);
    const none = clip([]);
    expect(applyChoice(sheet, { kind: 'subject', index: 0 }, none)).toBe(sheet);
  });
});
