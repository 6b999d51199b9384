import { hasKey, translate } from '../i18n/i18n';

export interface PageError {
  key: string;
  params?: Record<string, string | number>;
  eventId?: string;
}

export interface ErrorContext {
  operation: string;
  eventId?: string;
}

const STRUCTURED = 'corvak:error:';

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure) return String((failure as { message: unknown }).message);
  return String(failure);
}

function structured(text: string): PageError | null {
  if (!text.startsWith(STRUCTURED)) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text.slice(STRUCTURED.length));
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object') return null;
  const { key, params } = parsed as { key?: unknown; params?: unknown };
  if (typeof key !== 'string' || !hasKey(key)) return null;
  const result: PageError = { key };
  if (params && typeof params === 'object' && !Array.isArray(params)) {
    result.params = params as Record<string, string | number>;
  }
  return result;
}

function classify(text: string, failure: unknown): PageError {
  const found = structured(text);
  if (found) return found;
  const lower = text.toLowerCase();
  // the catalogue's own failure texts, reaching the page unwrapped
  if (lower.includes('database or disk is full')) return { key: 'error.backend.catalog_disk_full' };
  if (lower.includes('attempt to write a readonly database')) return { key: 'error.backend.catalog_readonly' };
  if (text === 'kaynak_bulunamadi' || text.endsWith(': kaynak_bulunamadi')) return { key: 'preview.source_missing' };
  console.warn('[backend] Unmapped error', failure);
  return { key: 'error.unknown' };
}

function freshId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** Turns whatever a failed call produced into a key the dictionaries know. */
export function normalizeError(failure: unknown, context?: ErrorContext): PageError {
  const result = classify(failureText(failure), failure);
  if (!context) return result;
  if (result.key === 'error.unknown') result.key = `notifications.error.${context.operation}`;
  result.eventId = `${context.eventId ?? freshId()}:${result.key}:${JSON.stringify(result.params ?? {})}`;
  return result;
}

export function errorMessage(failure: unknown): string {
  const error = normalizeError(failure);
  return translate(error.key, error.params);
}

export function isQueueCancelled(error: PageError): boolean {
  return error.key === 'error.backend.queue_cancelled';
}

/** A failure the dictionaries know in the user's language; any other as the text it came with. */
export function errorText(failure: unknown): string {
  const error = normalizeError(failure);
  const text = failureText(failure).trim();
  return error.key === 'error.unknown' && text !== '' ? text : translate(error.key, error.params);
}
