import { describe, expect, it } from 'vitest';
import { correctionText, currentSentence, doubtfulWords, readTranscript, type Sentence } from './transcript';

const sentence = (over: Partial<Sentence>): Sentence => ({ ms: 0, metin: 'deniz çok güzel', guven: null, son: null, kayitMs: 0, ...over });

describe('the clip transcript', () => {
  it('reads "var" as sentences, "bos" as no speech and anything else as a transcript it cannot show', () => {
    const read = readTranscript({
      hal: 'var',
      cumleler: [[12400, 'Merhaba', [80], 14250, 12000], [15000, 'dünya', null, null, 15000], 'bozuk'],
      dil: 'tr',
      dil_kipi: 'otomatik',
    });
    expect(read).toEqual({
      hal: 'var',
      cumleler: [
        { ms: 12400, metin: 'Merhaba', guven: [80], son: 14250, kayitMs: 12000 },
        { ms: 15000, metin: 'dünya', guven: null, son: null, kayitMs: 15000 },
      ],
    });
    expect(readTranscript({ hal: 'bos', cumleler: [] })).toEqual({ hal: 'bos' });
    for (const other of [{ hal: 'yok', cumleler: [] }, null, 'var', { hal: 'var' }])
      expect(readTranscript(other)).toEqual({ hal: 'gosterilemez' });
  });

  it('marks words below 50 only when the confidences match the words one to one', () => {
    const marks = (guven: number[] | null, metin = 'deniz  çok güzel') => doubtfulWords(sentence({ metin, guven })).map((w) => w.doubt);
    expect(marks([90, 42, 70])).toEqual([null, 42, null]);
    expect(marks([90, 42])).toEqual([null, null, null]);
    expect(marks([90, 60, 70])).toEqual([null, null, null]);
    expect(marks([])).toEqual([null, null, null]);
    expect(marks(null)).toEqual([null, null, null]);
    expect(doubtfulWords(sentence({ metin: ' deniz  çok ', guven: [10, 90] })).map((w) => w.word)).toEqual(['deniz', 'çok']);
  });

  it('finds the sentence under the playhead up to its end, or up to the next start', () => {
    const list = [sentence({ ms: 1000, son: 2000 }), sentence({ ms: 3000 }), sentence({ ms: 5000, son: 5500 })];
    const table: [number, number][] = [
      [500, -1],
      [1000, 0],
      [1999, 0],
      [2500, -1],
      [3000, 1],
      [4999, 1],
      [5200, 2],
      [6000, -1],
    ];
    for (const [ms, index] of table) expect([ms, currentSentence(list, ms)]).toEqual([ms, index]);
  });

  it('sends a correction trimmed with single blanks, and nothing for an unchanged text', () => {
    const s = sentence({ metin: 'deniz çok güzel' });
    expect(correctionText(s, '  deniz   çok\tgüzel ')).toBeNull();
    expect(correctionText(s, ' deniz  pek güzel\n')).toBe('deniz pek güzel');
    expect(correctionText(s, '   ')).toBe('');
  });
});
