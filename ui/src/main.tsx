import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { StartCard } from './app/StartCard';
import { realServices } from './bridge/services';
import { insideApp } from './bridge/transport';
import { initLanguage, startNativeLanguageSync } from './i18n/i18n';
import { Announcer } from './layers/announcer';
import { ChooserWaiting } from './layers/ChooserWaiting';
import { ErrorRegion } from './layers/ErrorRegion';
import { TooltipLayer } from './layers/Tooltip';
import { GuideMenuListener } from './guide/GuideMenu';
import { HelpDialogs } from './help/HelpDialogs';
import { measurements } from './olcum/instance';
import { browserStartTimes, installPageWatchers } from './olcum/measure';
import { PageHealth } from './olcum/PageHealth';
import './styles.css';

initLanguage();
if (insideApp()) startNativeLanguageSync((command, args) => realServices.invoke(command, args));
const moduleStart = performance.now();
if (insideApp()) installPageWatchers(measurements);

const startupNode = document.getElementById('startup-root');
const rootNode = document.getElementById('root');
if (!startupNode || !rootNode) throw new Error('Corvak root nodes are missing');

const startup = createRoot(startupNode);
startup.render(<StartCard />);
let firstPaint = 0;
requestAnimationFrame(() => requestAnimationFrame(() => (firstPaint = performance.now())));

// Leftovers of a developer palette from older builds.
try {
  localStorage.removeItem('corvak_dev_accent_palette');
} catch {
  // storage unavailable: nothing to clean
}
document.getElementById('corvak-vurgu-override')?.remove();

let started = false;
function onReady() {
  if (started) return;
  started = true;
  // kept for the start timing line
  const ready = performance.now();
  window.__corvakStart = { moduleStart, firstPaint, ready };
  measurements.sendStartLine(browserStartTimes(moduleStart, firstPaint, ready));
  requestAnimationFrame(() => {
    startup.unmount();
    startupNode!.remove();
  });
}

declare global {
  interface Window {
    __corvakStart?: { moduleStart: number; firstPaint: number; ready: number };
  }
}

createRoot(rootNode).render(
  <StrictMode>
    <ErrorRegion bolge="uygulama">
      <App onReady={onReady} />
    </ErrorRegion>
    <PageHealth />
    <GuideMenuListener />
    <HelpDialogs />
    <ChooserWaiting />
    <TooltipLayer />
    <Announcer />
  </StrictMode>,
);
