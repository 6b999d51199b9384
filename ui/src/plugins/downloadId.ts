const PREFIX = 'plugin:';

/**
 * A plugin model's download id, "plugin:" + plugin id + ":" + option id, split
 * at the first colon after the prefix (an option id may hold colons itself).
 * Any other id (the built-in downloads "speech", "visual", "e5"…) gives null.
 */
export function parseDownloadId(id: string): { plugin: string; option: string } | null {
  if (!id.startsWith(PREFIX)) return null;
  const rest = id.slice(PREFIX.length);
  const colon = rest.indexOf(':');
  if (colon <= 0 || colon === rest.length - 1) return null;
  return { plugin: rest.slice(0, colon), option: rest.slice(colon + 1) };
}

export function downloadIdOf(plugin: string, option: string): string {
  return `${PREFIX}${plugin}:${option}`;
}
