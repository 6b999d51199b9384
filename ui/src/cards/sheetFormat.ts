import { fileUrl } from '../bridge/transport';

export const SHEET_FORMAT_WAIT_MS = 3000;

type Invoke = (command: string, args?: object) => Promise<unknown>;

/** Whether the picture at `url` loads with a size within the wait; a slow one counts as not shown. */
export function pictureLoads(url: string, waitMs = SHEET_FORMAT_WAIT_MS): Promise<boolean> {
  return new Promise((resolve) => {
    const image = new Image();
    const done = (ok: boolean) => {
      clearTimeout(timer);
      image.onload = image.onerror = null;
      image.src = '';
      resolve(ok);
    };
    const timer = setTimeout(() => done(false), waitMs);
    image.onload = () => done(image.naturalWidth > 0 && image.naturalHeight > 0);
    image.onerror = () => done(false);
    image.src = url;
  });
}

/**
 * Finds out once whether the window can show the frame sheets' picture
 * format: the backend writes a test picture, the page tries to show it off
 * screen and reports back. Every failure is left unsaid: sheets then stay JPEG.
 */
export async function testSheetFormat(invoke: Invoke, waitMs = SHEET_FORMAT_WAIT_MS): Promise<void> {
  try {
    const path = await invoke('atlas_bicim_sinamasi');
    if (typeof path !== 'string' || path === '') return;
    const destekli = await pictureLoads(fileUrl(path), waitMs);
    await invoke('atlas_bicim_sonucu', { destekli });
  } catch {
    // nothing to report: the format test runs again on the next start
  }
}
