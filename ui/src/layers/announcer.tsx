import { useEffect, useRef } from 'react';

type Kind = 'nazik' | 'acil';
const regions: Partial<Record<Kind, HTMLElement>> = {};
const pending: Partial<Record<Kind, ReturnType<typeof setTimeout>>> = {};

/** Says a text to assistive technology; the same text twice is said twice. */
export function duyur(text: string, kind: Kind = 'nazik') {
  const said = text.trim();
  const region = regions[kind];
  if (!said || !region) return;
  region.textContent = '';
  clearTimeout(pending[kind]);
  pending[kind] = setTimeout(() => {
    region.textContent = said;
  }, 60);
}

export function Announcer() {
  const polite = useRef<HTMLDivElement>(null);
  const urgent = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (polite.current) regions.nazik = polite.current;
    if (urgent.current) regions.acil = urgent.current;
    return () => {
      delete regions.nazik;
      delete regions.acil;
    };
  }, []);
  return (
    <>
      <div ref={polite} className="gorunmez" role="status" aria-live="polite" aria-atomic="true" />
      <div ref={urgent} className="gorunmez" role="alert" aria-live="assertive" aria-atomic="true" />
    </>
  );
}
