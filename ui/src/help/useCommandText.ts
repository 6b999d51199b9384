import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../bridge/errors';
import { useServices } from '../bridge/services';

export interface CommandText<T> {
  text: T | null;
  error: string | null;
  loading: boolean;
  /** Asks again; the earlier answer stays until the new one arrives. */
  reload(): void;
}

const asText = (value: unknown) => (typeof value === 'string' ? value : '');

/**
 * One command's answer for a dialog, read when the dialog appears (and on
 * `reload`), its failure translated in place. An answer that arrives after
 * the dialog went, or after a newer request, is dropped.
 */
export function useCommandText<T = string>(
  command: string,
  args?: object,
  read: (value: unknown) => T | null = asText as (value: unknown) => T,
): CommandText<T> {
  const services = useServices();
  const [text, setText] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [round, setRound] = useState(0);
  const latest = useRef(0);
  const readRef = useRef(read);
  readRef.current = read;
  const argsKey = JSON.stringify(args ?? {});
  useEffect(() => {
    const request = ++latest.current;
    setLoading(true);
    setError(null);
    services.invoke(command, JSON.parse(argsKey)).then(
      (value) => {
        if (latest.current !== request) return;
        setText(readRef.current(value));
        setLoading(false);
      },
      (failure) => {
        if (latest.current !== request) return;
        setError(errorMessage(failure));
        setLoading(false);
      },
    );
    return () => {
      latest.current += 1;
    };
  }, [services, command, argsKey, round]);
  const reload = useCallback(() => setRound((n) => n + 1), []);
  return { text, error, loading, reload };
}

/** Copies a text; true for two seconds after it was copied. */
export function useCopied(): [boolean, (text: string) => void] {
  const services = useServices();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = useCallback(
    (text: string) => {
      services.kopyala(text).then(
        () => setCopied(true),
        () => {},
      );
    },
    [services],
  );
  return [copied, copy];
}
