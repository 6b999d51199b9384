// The window module of the page: loaded on demand, it asks the host to find,
// focus and open the application's other windows.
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
    return (await realServices.invoke<boolean>('pencere_odakla', { etiket: label })) === true;
  },
  async openWindow(label, options) {
    await realServices.invoke('pencere_ac', { etiket: label, ...options });
  },
};
