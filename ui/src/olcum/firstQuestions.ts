import { useEffect, useState } from 'react';

/**
 * The windows the page opens by itself at start (the offer for a library found
 * damaged, the crash report, the measurement and update questions) come one
 * after the other: a new window closes the others, so one asked later waits
 * for its turn instead of closing what is already on screen.
 */
let holder: object | null = null;
const queue: { go(): void }[] = [];

function next() {
  while (!holder && queue.length > 0) queue.shift()?.go();
}

/**
 * Asks for the screen: `onTurn` runs once no earlier window of these holds it.
 * The returned function gives the turn back, or leaves the queue (once).
 */
export function askForTurn(onTurn: () => void): () => void {
  const me = {};
  let state: 'waiting' | 'holding' | 'gone' = 'waiting';
  const waiter = {
    go() {
      holder = me;
      state = 'holding';
      onTurn();
    },
  };
  queue.push(waiter);
  next();
  return () => {
    if (state === 'waiting') queue.splice(queue.indexOf(waiter), 1);
    else if (state === 'holding') {
      holder = null;
      next();
    }
    state = 'gone';
  };
}

/** Whether a window that `wanted` the screen has its turn; the turn is given back when it is no longer wanted. */
export function useQuestionTurn(wanted: boolean): boolean {
  const [turn, setTurn] = useState(false);
  useEffect(() => {
    if (!wanted) return;
    const leave = askForTurn(() => setTurn(true));
    return () => {
      leave();
      setTurn(false);
    };
  }, [wanted]);
  return wanted && turn;
}
