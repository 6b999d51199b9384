import type { PageServices } from '../bridge/services';

/** The system folder dialog; null when the user cancels. */
export async function chooseFolder(services: PageServices, title: string, defaultPath?: string | null): Promise<string | null> {
  const options: Record<string, unknown> = { directory: true, multiple: false, title };
  if (defaultPath) options.defaultPath = defaultPath;
  const chosen = await services.invoke<unknown>('plugin:dialog|open', { options });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** The system folder dialog allowing several folders; empty when the user cancels. */
export async function chooseFolders(services: PageServices, title: string): Promise<string[]> {
  const chosen = await services.invoke<unknown>('plugin:dialog|open', { options: { directory: true, multiple: true, title } });
  if (typeof chosen === 'string') return chosen !== '' ? [chosen] : [];
  return Array.isArray(chosen) ? chosen.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

export function lastComponent(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.at(-1) ?? path;
}
