import './olcum.css';
import { useEffect, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { Button, DialogHeader } from '../widgets/widgets';

export const FEEDBACK_TOPICS = [
  { value: 'hata', key: 'feedback.topic_bug' },
  { value: 'oneri', key: 'feedback.topic_idea' },
  { value: 'cihaz', key: 'feedback.topic_device' },
  { value: 'soru', key: 'feedback.topic_question' },
] as const;
export type FeedbackTopic = (typeof FEEDBACK_TOPICS)[number]['value'];

/** Title and description joined by an empty line, the topic in brackets in front. */
export function feedbackText(topic: FeedbackTopic | '', title: string, description: string): string {
  const body = [title.trim(), description.trim()].filter((part) => part !== '').join('\n\n');
  return (topic ? `[${topic}] ${body}` : body).trim();
}

export function FeedbackForm({ onKapat, topic: initialTopic = 'hata' }: { onKapat(): void; topic?: FeedbackTopic }) {
  const services = useServices();
  const [topic, setTopic] = useState<FeedbackTopic>(initialTopic);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [includeLogs, setIncludeLogs] = useState(true);
  const [excerpt, setExcerpt] = useState('');
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!includeLogs) return;
    let alive = true;
    services.invoke<string>('read_log', { lines: 50 }).then(
      (text) => alive && setExcerpt(typeof text === 'string' ? text : ''),
      () => alive && setExcerpt(''),
    );
    return () => {
      alive = false;
    };
  }, [services, includeLogs]);

  const send = async () => {
    if (sending) return;
    if (!title.trim() && !description.trim() && !includeLogs) {
      setError(translate('feedback.error_empty'));
      return;
    }
    setSending(true);
    setError(null);
    try {
      await services.invoke('send_feedback', {
        payload: {
          tur: 'feedback',
          metin: feedbackText(topic, title, description),
          surum: '',
          macos_surumu: '',
          gunluk_ozeti: includeLogs ? excerpt : '',
        },
      });
      setSent(true);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog onKapat={onKapat} baslikId="geri-bildirim-baslik" sinif="geri-bildirim" kapanabilir={!sending} portal>
      <DialogHeader id="geri-bildirim-baslik" title={translate(sent ? 'feedback.sent_title' : 'feedback.title')} onClose={onKapat} />
      {sent ? (
        <>
          <p>{translate('feedback.sent_note')}</p>
          <div className="onay-dugmeler">
            <Button variant="primary" onClick={onKapat}>
              {translate('common.close_window')}
            </Button>
          </div>
        </>
      ) : (
        <>
          <label>
            {translate('feedback.topic')}
            <select value={topic} onChange={(e) => setTopic(e.target.value as FeedbackTopic)}>
              {FEEDBACK_TOPICS.map((t) => (
                <option key={t.value} value={t.value}>
                  {translate(t.key)}
                </option>
              ))}
            </select>
          </label>
          <label>
            {translate('feedback.title_label')}
            <input
              type="text"
              value={title}
              onChange={(e) => {
                setTitle(e.target.value);
                setError(null);
              }}
            />
          </label>
          <label>
            {translate('feedback.description')}
            <textarea rows={5} value={description} onChange={(e) => setDescription(e.target.value)} />
          </label>
          <label className="geri-bildirim-kutu">
            <input
              type="checkbox"
              checked={includeLogs}
              onChange={(e) => {
                setIncludeLogs(e.target.checked);
                setError(null);
              }}
            />
            {translate('feedback.include_logs')}
          </label>
          {includeLogs && (
            <details className="cokme-gunluk">
              <summary>{translate('feedback.logs_preview_title')}</summary>
              {excerpt ? <pre>{excerpt}</pre> : <p>{translate('feedback.logs_empty')}</p>}
            </details>
          )}
          <p className="ayar-not">{translate('feedback.privacy_reassurance')}</p>
          {error && (
            <p className="cokme-hata" role="alert">
              {error}
            </p>
          )}
          <div className="onay-dugmeler">
            <Button variant="primary" onClick={send} disabled={sending} aria-busy={sending || undefined}>
              {translate(sending ? 'feedback.sending' : 'feedback.send')}
            </Button>
          </div>
        </>
      )}
    </Dialog>
  );
}
