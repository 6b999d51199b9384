/**
 * What the window around the page provides. The host installs it on
 * `window.__CORVAK_IPC__` before the page script runs; tests install a fake.
 */
export interface EventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface HostTransport {
  /** Runs a command; rejects with the handler's error text. */
  invoke(command: string, args: object): Promise<unknown>;
  /** Registers for every future emission of an event; resolves to the listener id. */
  listen(event: string, handler: (message: EventMessage) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  /**
   * Opens a one-way channel for a command argument: the host delivers the
   * messages the logic sends on it, in order, to `handler`. The page passes
   * the channel in the arguments as {"__kanal": id}.
   */
  openChannel(handler: (message: unknown) => void): number;
  /** Lets a channel's handler go once nothing more is wanted from it. */
  closeChannel?(id: number): void;
  /** The address through which the page may load a local picture. */
  fileUrl?(path: string): string;
  /** The loopback address through which <video> and <audio> load a local file. */
  mediaUrl?(path: string): string;
}

declare global {
  interface Window {
    __CORVAK_IPC__?: HostTransport;
  }
}

export function hostTransport(): HostTransport | undefined {
  return typeof window !== 'undefined' ? window.__CORVAK_IPC__ : undefined;
}

/** True when the page runs inside the application rather than a plain browser. */
export function insideApp(): boolean {
  return hostTransport() !== undefined;
}

/** A local picture's address on the application's asset scheme. */
export function fileUrl(path: string): string {
  const host = hostTransport();
  if (host?.fileUrl) return host.fileUrl(path);
  return 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
}

/** A local clip's address on the loopback media endpoint (the asset scheme where there is none). */
export function mediaUrl(path: string): string {
  const host = hostTransport();
  if (host?.mediaUrl) return host.mediaUrl(path);
  return fileUrl(path);
}
