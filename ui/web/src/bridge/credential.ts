// The run's credential as the page holds it. The entry page found the token in its address and put it
// into the tab's session storage (index.html), which only this origin — this port of the loopback host —
// can read, and which a reload keeps. No cookie carries it, so the browser never sends it to another
// port. Calls send the token in a header; the addresses the browser loads by itself (image and media
// sources, the events stream) carry instead a capability derived from the token for that one address,
// which the bridge derives the same way.

import { hmacSha256Hex } from './sha256';

/** The session-storage key of the token; the entry page writes it. */
export const TOKEN_STORAGE_KEY = 'ovd_token';
/** The request header that carries the token. */
export const TOKEN_HEADER = 'X-Orvel-Token';

const CAPABILITY_QUERY = 'cap';

/** The token of this run ("" when the page holds none; the bridge then refuses its calls). */
export function bridgeToken(): string {
  try {
    return sessionStorage.getItem(TOKEN_STORAGE_KEY) ?? '';
  } catch {
    return '';
  }
}

/** `path` (as the bridge will see it, percent-encoded) with the capability that opens it alone. */
export function withCapability(path: string): string {
  return `${path}?${CAPABILITY_QUERY}=${hmacSha256Hex(bridgeToken(), path)}`;
}
