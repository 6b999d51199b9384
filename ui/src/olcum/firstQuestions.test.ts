import { describe, expect, it } from 'vitest';
import { askForTurn } from './firstQuestions';

describe('start-up windows take turns', () => {
  it('gives the screen to one at a time, in the order asked, and skips one that left the queue', () => {
    const shown: string[] = [];
    const giveBackA = askForTurn(() => shown.push('a'));
    const leaveB = askForTurn(() => shown.push('b'));
    const giveBackC = askForTurn(() => shown.push('c'));
    expect(shown).toEqual(['a']);
    leaveB();
    giveBackA();
    expect(shown).toEqual(['a', 'c']);
    // a second give-back of an old turn must not free the screen held by another
    giveBackA();
    const giveBackD = askForTurn(() => shown.push('d'));
    expect(shown).toEqual(['a', 'c']);
    giveBackC();
    expect(shown).toEqual(['a', 'c', 'd']);
    giveBackD();
    askForTurn(() => shown.push('e'))();
    expect(shown).toEqual(['a', 'c', 'd', 'e']);
  });
});
