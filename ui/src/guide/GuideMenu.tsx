import { useEffect } from 'react';
import { openGuide } from './openGuide';

/** Opens the guide when the Help menu or the About dialog asks for it. */
export function GuideMenuListener() {
  useEffect(() => {
    const onHelp = (event: Event) => {
      if ((event as CustomEvent).detail === 'kilavuz') openGuide();
    };
    window.addEventListener('corvak:yardim', onHelp);
    return () => window.removeEventListener('corvak:yardim', onHelp);
  }, []);
  return null;
}
