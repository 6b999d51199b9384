import { currentLanguage, translate } from '../i18n/i18n';
import { LANGUAGES } from '../i18n/registry';
import type { WindowModule } from './webviewWindow';

export const GUIDE_LABEL = 'kilavuz';

/** The guide's home page in the interface language, English when the guide has no such language. */
export function guidePath(language: string = currentLanguage()): string {
  const id = LANGUAGES.some((l) => l.id === language) ? language : 'en';
  return `kilavuz/${id}/guide/index.html`;
}

export interface GuideDeps {
  loadWindows(): Promise<WindowModule>;
  openBrowsing(url: string): void;
}

const realDeps: GuideDeps = {
  loadWindows: () => import('./webviewWindow').then((m) => m.windows),
  openBrowsing: (url) => {
    window.open(url, '_blank');
  },
};

/** Opens the guide in its own window, or brings the open one to the front. */
export async function openGuide(deps: GuideDeps = realDeps, language?: string): Promise<void> {
  const path = guidePath(language);
  try {
    const windows = await deps.loadWindows();
    if (await windows.focusWindow(GUIDE_LABEL)) return;
    await windows.openWindow(GUIDE_LABEL, {
      url: path,
      title: translate('menu.help_guide'),
      width: 1100,
      height: 800,
      minWidth: 640,
      minHeight: 480,
    });
  } catch {
    // any failure falls back to a browsing window, without a message
    deps.openBrowsing(`/${path}`);
  }
}
