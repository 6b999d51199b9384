import { describe, expect, it } from 'vitest';
import { applyProgress, applyStatus, percent, type PopoverState } from './popover';

const iniyor: PopoverState = { tur: 'iniyor', inen: 5, toplam: 10 };

describe('the update popover state', () => {
  it('applies download statuses by their kind and version', () => {
    const rows: [PopoverState, object, PopoverState][] = [
      [{ tur: 'bos' }, { tur: 'hazir', version: '9.0.0' }, { tur: 'hazir' }],
      [{ tur: 'bos' }, { tur: 'hazir', version: '8.0.0' }, { tur: 'bos' }],
      [{ tur: 'bos' }, { tur: 'iniyor', version: '9.0.0', inen: 3, toplam: 9 }, { tur: 'iniyor', inen: 3, toplam: 9 }],
      [iniyor, { tur: 'bos' }, { tur: 'bos' }],
      [{ tur: 'hazir' }, { tur: 'bos' }, { tur: 'hazir' }],
      [{ tur: 'kuruluyor' }, { tur: 'bos' }, { tur: 'kuruluyor' }],
      [
        iniyor,
        { tur: 'hata', mesaj: 'corvak:error:{"key":"updates.error_bad_package"}' },
        { tur: 'hata', mesaj: "The update package couldn't be verified and wasn't installed. Open the download page." },
      ],
    ];
    for (const [from, payload, to] of rows) expect(applyStatus(from, payload, '9.0.0')).toEqual(to);
  });

  it('moves only a running download and rounds its percent down, at most 100', () => {
    expect(applyProgress(iniyor, { inen: 7, toplam: 10 })).toEqual({ tur: 'iniyor', inen: 7, toplam: 10 });
    expect(applyProgress({ tur: 'hazir' }, { inen: 7, toplam: 10 })).toEqual({ tur: 'hazir' });
    expect([percent(0, 0), percent(1, 3), percent(2, 3), percent(12, 10)]).toEqual([0, 33, 66, 100]);
  });
});
