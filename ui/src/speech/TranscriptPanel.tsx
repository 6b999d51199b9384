import './speech.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { useEscapeLayer } from '../layers/hooks';
import { ipucu } from '../layers/Tooltip';
import { clipTime } from '../player/soundTrace';
import { cx } from '../widgets/cx';
import { Button, ErrorLine } from '../widgets/widgets';
import { correctionText, currentSentence, doubtfulWords, readTranscript, type ClipTranscript, type Sentence } from './transcript';

interface Props {
  fileId: number;
  /** The playhead in ms. */
  timeMs: number;
  seek(ms: number): void;
  /** The sentence starts, for the speech ranges of the time line. */
  onStarts?(starts: number[]): void;
}

/** What was said in the clip: timed sentences, unsure words marked, each sentence correctable. */
export function TranscriptPanel({ fileId, timeMs, seek, onStarts }: Props) {
  const services = useServices();
  const [transcript, setTranscript] = useState<ClipTranscript | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const starts = useRef(onStarts);
  starts.current = onStarts;

  // Reloads can overlap (two sentences corrected in quick succession): only
  // the answer to the latest one is shown, so an older answer arriving last
  // cannot bring back a sentence as it was before its correction.
  const latest = useRef(0);
  const load = useCallback(async () => {
    const mine = ++latest.current;
    let read: ClipTranscript;
    try {
      read = readTranscript(await services.invoke('klip_konusmasi', { fileId }));
    } catch {
      read = { hal: 'gosterilemez' };
    }
    if (mine !== latest.current) return read;
    setTranscript(read);
    starts.current?.(read.hal === 'var' ? read.cumleler.map((s) => s.ms) : []);
    return read;
  }, [services, fileId]);

  useEffect(() => {
    setTranscript(null);
    setEditing(null);
    setExportError(null);
    void load();
  }, [load]);

  if (!transcript || transcript.hal === 'gosterilemez') return null;
  const save = (bicim: 'txt' | 'srt') => {
    setExporting(true);
    setExportError(null);
    services
      .invoke('konusma_disa_kaydet', { fileId, bicim })
      .catch((failure) => setExportError(errorMessage(failure)))
      .finally(() => setExporting(false));
  };
  const sentences = transcript.hal === 'var' ? transcript.cumleler : [];
  const now = currentSentence(sentences, timeMs);
  return (
    <section className="konusma-paneli" aria-label={translate('masa.konusma.baslik')}>
      <header className="konusma-baslik">
        <h3>{translate('masa.konusma.baslik')}</h3>
        {sentences.length > 0 && (
          <span className="konusma-disa">
            <Button disabled={exporting} onClick={() => save('txt')}>
              {translate('masa.konusma.txt')}
            </Button>
            <Button disabled={exporting} onClick={() => save('srt')}>
              {translate('masa.konusma.srt')}
            </Button>
          </span>
        )}
      </header>
      {exportError && <ErrorLine>{exportError}</ErrorLine>}
      {transcript.hal === 'bos' ? (
        <p className="soluk">{translate('masa.konusma.bos')}</p>
      ) : (
        <ol className="konusma-cumleler">
          {sentences.map((s, i) => (
            <li
              key={`${s.kayitMs}-${i}`}
              className={cx('konusma-cumle', i === now && 'konusma-simdi')}
              data-ms={s.kayitMs}
              aria-current={i === now ? 'true' : undefined}
            >
              <button type="button" className="konusma-an" onMouseDown={(e) => e.preventDefault()} onClick={() => seek(s.ms)}>
                {clipTime(s.ms / 1000)}
              </button>
              {editing === i ? (
                <SentenceEditor
                  sentence={s}
                  onDone={async (text) => {
                    const changed = await services.invoke<boolean>('konusma_duzelt', { fileId, ms: s.kayitMs, metin: text });
                    if (changed !== true) return false;
                    setEditing(null);
                    await load();
                    return true;
                  }}
                  onClose={() => setEditing(null)}
                />
              ) : (
                <>
                  <span className="konusma-metin">
                    {doubtfulWords(s).map(({ word, doubt }, w) => (
                      <span key={w}>
                        {w > 0 && ' '}
                        {doubt === null ? (
                          word
                        ) : (
                          <mark className="konusma-suphe" {...ipucu(translate('masa.konusma.suphe', { yuzde: Math.round(doubt) }))}>
                            {word}
                          </mark>
                        )}
                      </span>
                    ))}
                  </span>
                  <button
                    type="button"
                    className="konusma-duzenle"
                    aria-label={translate('masa.konusma.duzenle')}
                    onClick={() => setEditing(i)}
                  >
                    ✎
                  </button>
                </>
              )}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

/** The correction of one sentence; Escape closes it before it closes the view around it. */
function SentenceEditor({ sentence, onDone, onClose }: { sentence: Sentence; onDone(text: string): Promise<boolean>; onClose(): void }) {
  const [text, setText] = useState(sentence.metin);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEscapeLayer(onClose);
  const submit = async () => {
    const corrected = correctionText(sentence, text);
    if (corrected === null) return onClose();
    setBusy(true);
    setError(null);
    try {
      if (!(await onDone(corrected))) setError(translate('masa.konusma.duzeltilemedi'));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="konusma-duzelt"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <textarea
        aria-label={translate('masa.konusma.duzenle')}
        value={text}
        autoFocus
        rows={2}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            // the editor is gone once this returns: the window's Enter must not act on the page behind
            e.preventDefault();
            e.stopPropagation();
            void submit();
          }
        }}
      />
      <Button type="submit" disabled={busy}>
        {translate('masa.konusma.kaydet')}
      </Button>
      <Button variant="ghost" onClick={onClose}>
        {translate('masa.konusma.vazgec')}
      </Button>
      {error && <ErrorLine>{error}</ErrorLine>}
    </form>
  );
}
