import './library.css';
import type { ClipRow } from '../app/library';
import type { CardSize } from '../nav/columns';
import { cardFacts } from './clipFacts';

/** The facts a card of this size shows under the clip's name. */
export function CardFacts({ row, size }: { row: ClipRow; size: CardSize }) {
  const facts = cardFacts(row, size);
  if (facts.length === 0) return null;
  return (
    <span className="kart-olgu">
      {facts.map((fact) => (
        <span key={fact.name} className={`kart-olgu-${fact.name}`} title={fact.title}>
          {fact.text}
        </span>
      ))}
    </span>
  );
}
