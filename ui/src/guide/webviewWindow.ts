// The window module of the page: loaded on demand, it asks the host to find,
// focus and open the application's other windows, under the framework's
// web-view window names the host answers.
import { realServices } from '../bridge/services';

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

export interface WindowModule {
  /** Brings the window with this label to the front; false when there is none. */
  focusWindow(label: string): Promise<boolean>;
  openWindow(label: string, options: WindowOptions): Promise<void>;
}

export const windows: WindowModule = {
  async focusWindow(label) {
    try {
      await realServices.invoke('plugin:window|set_focus', { label });
      return true;
    } catch {
      // the host answers "window not found" when no window has this label
      return false;
    }
  },
  async openWindow(label, options) {
    await realServices.invoke('plugin:webview|create_webview_window', { label, ...options });
  },
};
