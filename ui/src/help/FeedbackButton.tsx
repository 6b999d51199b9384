import { useEffect, useState } from 'react';
import { useServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { FeedbackForm } from '../olcum/Feedback';
import { Button } from '../widgets/widgets';

/** The top bar's feedback button: there only when the build names a feedback service. */
export function FeedbackButton() {
  const services = useServices();
  const [available, setAvailable] = useState(false);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let alive = true;
    services.invoke('feedback_url').then(
      (url) => alive && setAvailable(typeof url === 'string' && url.trim() !== ''),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [services]);
  if (!available) return null;
  return (
    <>
      <Button variant="ghost" ariaExpanded={open} onClick={() => setOpen(true)}>
        {translate('help.feedback_button')}
      </Button>
      {open && <FeedbackForm onKapat={() => setOpen(false)} />}
    </>
  );
}
