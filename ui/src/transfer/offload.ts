import type { PageServices } from '../bridge/services';
import type { AktarimKoku } from './quickCopy';
import { readOffloadImportResult, readOffloadResult, type OffloadImportResult, type OffloadResult } from './results';
import type { SourceChecker } from './sourceCheck';

export type OffloadOutcome =
  { tur: 'offload_apply'; result: OffloadResult } | { tur: 'offload_ve_aktar'; result: OffloadImportResult } | { tur: 'vazgecildi' };

/**
 * An offload as the import screen starts it: the source check first, then
 * the copy with the user's answer; nothing starts when the check is cancelled.
 */
export async function runOffload(
  services: PageServices,
  checker: SourceChecker,
  kokler: AktarimKoku[],
  hedef: string,
  thenImport: boolean,
): Promise<OffloadOutcome> {
  const roots = kokler.map((k) => ({ path: k.path, only: k.only }));
  const kaynakOnayi = await checker.kontrolEt({ tur: 'offload', kokler: roots });
  if (kaynakOnayi === null) return { tur: 'vazgecildi' };
  const command = thenImport ? 'offload_ve_aktar' : 'offload_apply';
  const answer = await services.invoke(command, { kokler: roots, hedef, kaynakOnayi });
  return thenImport
    ? { tur: 'offload_ve_aktar', result: readOffloadImportResult(answer) }
    : { tur: 'offload_apply', result: readOffloadResult(answer) };
}
