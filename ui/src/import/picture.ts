import { hostTransport } from '../bridge/transport';

/** The address of a picture file the application made (covers, phone thumbnails). */
export function pictureUrl(path: string): string | null {
  const transport = hostTransport() as { fileUrl?(p: string): string } | undefined;
  return transport?.fileUrl ? transport.fileUrl(path) : null;
}
