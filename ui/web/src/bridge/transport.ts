// The page's only road to the native side: the loopback bridge that serves this page. Calls carry the
// run's token in a header (credential.ts); local file addresses carry a capability for themselves.
//
// A rejection of `rawInvoke` is always a text: the bridge's own rejection sentence for a 400, or a short
// description of what else went wrong (another status, a body that is not JSON, a failed request).

import { TOKEN_HEADER, bridgeToken, withCapability } from './credential';

const IPC_PATH = '/__ovd/ipc';
const ROUTE_PREFIX = '/__ovd/';

/** Extra request settings a caller may hand on to the bridge call. */
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** Sends one command or plugin call to the bridge; resolves with its parsed JSON answer. */
export async function rawInvoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  let response: Response;
  try {
    response = await fetch(IPC_PATH, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { ...options.headers, 'Content-Type': 'application/json', [TOKEN_HEADER]: bridgeToken() },
      body: JSON.stringify({ cmd, args }),
    });
  } catch (reason) {
    throw `bridge unreachable for ${cmd}: ${reasonText(reason)}`;
  }
  const body = await readBody(response, cmd);
  if (response.status === 200) {
    try {
      return JSON.parse(body) as T;
    } catch {
      throw `bridge answered ${cmd} with a body that is not JSON`;
    }
  }
  if (response.status === 400) throw body;
  throw `bridge answered ${cmd} with status ${response.status}`;
}

/**
 * The bridge address of a local file for an image or media source: the asset protocol by default. It
 * carries the capability for that address, since the browser loads it without the page's headers.
 */
export function toAssetUrl(path: string, protocol = 'asset'): string {
  return withCapability(`${ROUTE_PREFIX}${encodeURIComponent(protocol)}/${encodeURIComponent(path)}`);
}

/** A rejection reason as text, whatever form it came in. */
export function reasonText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

async function readBody(response: Response, cmd: string): Promise<string> {
  try {
    return await response.text();
  } catch (reason) {
    throw `bridge answer to ${cmd} broke off: ${reasonText(reason)}`;
  }
}
