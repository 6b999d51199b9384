import './licenses.css';
import { useEffect, useState, type ReactNode } from 'react';
import { Lexer, type Token, type Tokens } from 'marked';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, ErrorLine, DialogHeader } from '../widgets/widgets';

export interface LicenseEntry {
  ad: string;
  bayt: number;
}

// Markdown is shown formatted from marked's tokens as React elements, never as
// HTML, so a notice's text cannot add markup to the page.
function inline(tokens: Token[] | undefined, fallback: string): ReactNode {
  if (!tokens) return fallback;
  return tokens.map((t, i) => {
    switch (t.type) {
      case 'strong':
        return <strong key={i}>{inline((t as Tokens.Strong).tokens, t.raw)}</strong>;
      case 'em':
        return <em key={i}>{inline((t as Tokens.Em).tokens, t.raw)}</em>;
      case 'codespan':
        return <code key={i}>{(t as Tokens.Codespan).text}</code>;
      case 'link':
        return <span key={i}>{inline((t as Tokens.Link).tokens, (t as Tokens.Link).text)}</span>;
      case 'br':
        return <br key={i} />;
      default:
        return 'tokens' in t && Array.isArray(t.tokens) ? inline(t.tokens as Token[], t.raw) : 'text' in t ? String(t.text) : t.raw;
    }
  });
}

function blocks(tokens: Token[]): ReactNode {
  return tokens.map((t, i) => {
    switch (t.type) {
      case 'heading': {
        const h = t as Tokens.Heading;
        const Tag = `h${Math.min(h.depth + 2, 6)}` as 'h3';
        return <Tag key={i}>{inline(h.tokens, h.text)}</Tag>;
      }
      case 'paragraph':
        return <p key={i}>{inline((t as Tokens.Paragraph).tokens, (t as Tokens.Paragraph).text)}</p>;
      case 'list': {
        const l = t as Tokens.List;
        const items = l.items.map((item, j) => <li key={j}>{blocks(item.tokens)}</li>);
        return l.ordered ? <ol key={i}>{items}</ol> : <ul key={i}>{items}</ul>;
      }
      case 'code':
        return <pre key={i}>{(t as Tokens.Code).text}</pre>;
      case 'blockquote':
        return <blockquote key={i}>{blocks((t as Tokens.Blockquote).tokens)}</blockquote>;
      case 'text':
        return <span key={i}>{inline((t as Tokens.Text).tokens, (t as Tokens.Text).text)}</span>;
      case 'space':
      case 'hr':
        return null;
      default:
        return <p key={i}>{t.raw}</p>;
    }
  });
}

export function MarkdownText({ text }: { text: string }) {
  return <div className="lisans-md">{blocks(new Lexer().lex(text))}</div>;
}

/** The notices window: the shipped licence texts, listed and read one at a time. */
export function LicensesDialog({ onKapat }: { onKapat(): void }) {
  const services = useServices();
  const [entries, setEntries] = useState<LicenseEntry[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [text, setText] = useState<string | null>(null);
  const [textError, setTextError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    services.invoke<LicenseEntry[]>('acik_kaynak_lisanslari').then(
      (list) => {
        if (!alive) return;
        const read = Array.isArray(list) ? list : [];
        setEntries(read);
        if (read.length > 0) setChosen(read[0].ad);
      },
      (error) => alive && setListError(errorMessage(error)),
    );
    return () => {
      alive = false;
    };
  }, [services]);

  useEffect(() => {
    if (chosen === null) return;
    let alive = true;
    setText(null);
    setTextError(null);
    services.invoke<string>('acik_kaynak_lisansi', { ad: chosen }).then(
      (value) => alive && setText(typeof value === 'string' ? value : ''),
      (error) => alive && setTextError(errorMessage(error)),
    );
    return () => {
      alive = false;
    };
  }, [services, chosen]);

  return (
    <Dialog onKapat={onKapat} baslikId="lisanslar-baslik" sinif="lisanslar" portal>
      <DialogHeader id="lisanslar-baslik" title={translate('licenses.title')} onClose={onKapat} />
      {listError && <ErrorLine>{listError}</ErrorLine>}
      {!listError && entries === null && <p>{translate('common.loading')}</p>}
      {entries !== null && entries.length === 0 && <p className="lisans-bos">{translate('licenses.empty')}</p>}
      {entries !== null && entries.length > 0 && (
        <div className="lisans-govde">
          <ul className="lisans-liste" aria-label={translate('licenses.list')}>
            {entries.map((e) => (
              <li key={e.ad}>
                <Button variant={e.ad === chosen ? 'primary' : 'secondary'} ariaPressed={e.ad === chosen} onClick={() => setChosen(e.ad)}>
                  {e.ad}
                </Button>
              </li>
            ))}
          </ul>
          <article className="lisans-metin" aria-label={chosen ?? undefined} aria-busy={text === null && !textError}>
            {textError && <ErrorLine>{textError}</ErrorLine>}
            {!textError && text === null && <p>{translate('common.loading')}</p>}
            {text !== null && chosen !== null && (chosen.endsWith('.md') ? <MarkdownText text={text} /> : <pre>{text}</pre>)}
          </article>
        </div>
      )}
    </Dialog>
  );
}

/** The settings line that opens the notices window. */
export function LicensesRow() {
  const [open, setOpen] = useState(false);
  return (
    <section className="ayar-bolum" aria-labelledby="lisanslar-ayar-baslik">
      <h3 id="lisanslar-ayar-baslik">{translate('licenses.title')}</h3>
      <p>{translate('licenses.help')}</p>
      <Button onClick={() => setOpen(true)}>{translate('licenses.open')}</Button>
      {open && <LicensesDialog onKapat={() => setOpen(false)} />}
    </section>
  );
}
