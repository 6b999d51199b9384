/**
 * The first-start questions come one after the other: a question asked later
 * waits while an earlier one is still on screen, instead of closing it.
 */
let open = 0;
let waiting: (() => void)[] = [];

/** Marks a question as on screen; the returned function marks it gone (once). */
export function questionShown(): () => void {
  open += 1;
  let gone = false;
  return () => {
    if (gone) return;
    gone = true;
    open -= 1;
    if (open > 0) return;
    const ready = waiting;
    waiting = [];
    for (const go of ready) go();
  };
}

/** Resolves once no first-start question is on screen. */
export function afterQuestions(): Promise<void> {
  return open === 0 ? Promise.resolve() : new Promise((go) => waiting.push(go));
}
