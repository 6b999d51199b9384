// Where the page is built. A build folder names its own output (CMake sets
// CORVAK_UI_DIST to <build>/ui/dist), so two build folders of one checkout
// never overwrite each other's page; a build by hand writes ui/dist.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const pageOutput = process.env.CORVAK_UI_DIST
  ? resolve(process.env.CORVAK_UI_DIST)
  : join(dirname(fileURLToPath(import.meta.url)), 'dist');
