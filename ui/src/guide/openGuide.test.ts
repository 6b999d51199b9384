import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { guidePath, openGuide, type GuideDeps } from './openGuide';
import type { WindowModule } from './webviewWindow';

afterEach(() => setLanguage('en'));

function fakeWindows() {
  const open = new Map<string, unknown>();
  const windows: WindowModule = {
    focusWindow: vi.fn(async (label: string) => open.has(label)),
    openWindow: vi.fn(async (label: string, options: unknown) => void open.set(label, options)),
  };
  return { windows, open };
}

describe('opening the guide', () => {
  it.each([
    ['ko', 'kilavuz/ko/guide/index.html'],
    ['pt-BR', 'kilavuz/pt-BR/guide/index.html'],
    ['xx', 'kilavuz/en/guide/index.html'],
  ])('in %s opens %s', (language, path) => expect(guidePath(language)).toBe(path));

  it('twice leaves one window, sized and titled', async () => {
    setLanguage('ko');
    const { windows, open } = fakeWindows();
    const deps: GuideDeps = { loadWindows: async () => windows, openBrowsing: vi.fn() };
    await openGuide(deps);
    await openGuide(deps);
    expect(open.size).toBe(1);
    expect(windows.openWindow).toHaveBeenCalledTimes(1);
    expect(open.get('kilavuz')).toMatchObject({
      url: 'kilavuz/ko/guide/index.html',
      width: 1100,
      height: 800,
      minWidth: 640,
      minHeight: 480,
    });
  });

  it.each([
    ['the module does not load', { loadWindows: () => Promise.reject(new Error('chunk')) }],
    [
      'the window does not open',
      { loadWindows: async () => ({ focusWindow: async () => false, openWindow: () => Promise.reject(new Error('no')) }) },
    ],
  ])('falls back to a browsing window when %s', async (_name, partial) => {
    const openBrowsing = vi.fn();
    await openGuide({ ...partial, openBrowsing } as GuideDeps, 'de');
    expect(openBrowsing).toHaveBeenCalledWith('/kilavuz/de/guide/index.html');
  });
});
