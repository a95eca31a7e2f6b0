// The run's credential as the page holds it. The page finds the token in its first address and puts it
// into the tab's session storage (`adoptAddressToken`, before anything else of the page runs), which only
// this origin — this port of the loopback host — can read, and which a reload keeps. No cookie carries it, so the browser never sends it to another
// port. Calls send the token in a header; the addresses the browser loads by itself (image and media
// sources, the events stream) carry instead a capability derived from the token for that one address,
// which the bridge derives the same way.

import { hmacSha256Hex } from './sha256';

/** The session-storage key of the token; the bridge's loader page reads it too. */
export const TOKEN_STORAGE_KEY = 'ovd_token';
/** The query parameter of the address the window opens (and the program prints) that carries the token. */
const TOKEN_QUERY = 'token';
/** The request header that carries the token. */
export const TOKEN_HEADER = 'X-Orvel-Token';

const CAPABILITY_QUERY = 'cap';

/**
 * Moves the token of the page's address into the tab's session storage and drops it from the address,
 * so that nothing which reads the address later (the router, the history, a copied link) sees it. An
 * address without one leaves storage as it was: a reload keeps the token stored before.
 */
export function adoptAddressToken(): void {
  const url = new URL(location.href);
  const token = url.searchParams.get(TOKEN_QUERY);
  if (token === null) return;
  try {
    sessionStorage.setItem(TOKEN_STORAGE_KEY, token);
  } catch {
    return; // no storage: the bridge refuses the page's calls either way
  }
  url.searchParams.delete(TOKEN_QUERY);
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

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
