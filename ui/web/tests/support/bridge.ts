// A stand-in for the native bridge at the transport boundary: `fetch` answers each call from a handler
// that sees the command name and its arguments, and every request is recorded.
import { vi } from 'vitest';

import { TOKEN_STORAGE_KEY } from '../../src/bridge/credential';

export interface Answer {
  status: number;
  body: string;
}

export interface RecordedCall {
  url: string;
  init: RequestInit;
  cmd: string;
  args: Record<string, unknown>;
}

/** An answer of status 200 whose body is `value` as JSON. */
export function json(value: unknown): Answer {
  return { status: 200, body: JSON.stringify(value) };
}

/** A 400 rejection with the bridge's text. */
export function rejection(text: string): Answer {
  return { status: 400, body: text };
}

/** Replaces `fetch` by the handler; returns the list the requests are recorded in. */
export function stubBridge(handler: (cmd: string, args: Record<string, unknown>) => Answer): RecordedCall[] {
  const calls: RecordedCall[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const { cmd, args } = JSON.parse(String(init.body));
    calls.push({ url, init, cmd, args });
    const answer = handler(cmd, args);
    return new Response(answer.body, { status: answer.status });
  });
  return calls;
}

/** The token the bridge's own tests use for their capability values: 64 zeros. */
export const TEST_TOKEN = '0'.repeat(64);

/** Makes `token` the one the page holds, as the entry page would have stored it. */
export function useStoredToken(token: string): void {
  const stored = new Map<string, string>([[TOKEN_STORAGE_KEY, token]]);
  vi.stubGlobal('sessionStorage', {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => void stored.set(key, value),
  });
}
