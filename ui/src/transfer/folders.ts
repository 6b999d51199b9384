import type { PageServices } from '../bridge/services';

/** The system folder dialog; null when the user cancels. */
export async function chooseFolder(services: PageServices, title: string, defaultPath?: string | null): Promise<string | null> {
  const options: Record<string, unknown> = { directory: true, multiple: false, title };
  if (defaultPath) options.defaultPath = defaultPath;
  const chosen = await services.invoke<unknown>('plugin:dialog|open', { options });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

export function lastComponent(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.at(-1) ?? path;
}
