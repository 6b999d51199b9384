import { realServices } from '../bridge/services';
import { insideApp } from '../bridge/transport';
import { PageMeasurements } from './measure';

/** The page's one measurement record. */
export const measurements = new PageMeasurements({
  invoke: (command, args) => realServices.invoke(command, args),
  insideApp,
  now: () => performance.now(),
  visible: () => document.visibilityState === 'visible',
});
