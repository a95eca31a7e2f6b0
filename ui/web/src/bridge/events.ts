// Native-side events. A subscription is made over the bridge call (`event.listen`, answered with a
// numeric id) and ended the same way (`event.unlisten`). Emissions arrive on one Server-Sent Events stream
// shared by every subscription of the page; each message is JSON data {"event": name, "payload": value}
// and goes to every listener of that name.
//
// The bridge sends an emission only to streams that are connected at that moment, so a subscription is
// confirmed only once the stream is open (or after a bounded wait, should it not open); the stream is
// closed once the page listens to nothing.

import { withCapability } from './credential';
import { rawInvoke } from './transport';
import { registerCallback, runCallback, unregisterCallback } from './callbacks';

const EVENTS_PATH = '/__ovd/events';
const STREAM_OPEN_WAIT_MS = 5000;

/** What a listener receives for one emission. */
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** Ends one subscription. */
export type UnlistenFn = () => Promise<void>;

// event name → subscription id → callback id
const listeners = new Map<string, Map<number, number>>();
let source: EventSource | null = null;
let sourceReady: Promise<void> = Promise.resolve();
let pendingListens = 0;

/** Subscribes `handler` to `event`; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  let id: number;
  try {
    id = await subscribe(event);
  } catch (reason) {
    closeStreamIfIdle();
    throw reason;
  }
  let byId = listeners.get(event);
  if (!byId) listeners.set(event, (byId = new Map()));
  byId.set(id, registerCallback(handler as (payload: unknown) => void));
  return () => unlisten(event, id);
}

/** Ends the subscription `id` of `event`: no further emission reaches its listener. */
export async function unlisten(event: string, id: number): Promise<void> {
  const byId = listeners.get(event);
  const callbackId = byId?.get(id);
  if (byId && callbackId !== undefined) {
    byId.delete(id);
    if (byId.size === 0) listeners.delete(event);
    unregisterCallback(callbackId);
  }
  closeStreamIfIdle();
  await rawInvoke('event.unlisten', { event, id });
}

async function subscribe(event: string): Promise<number> {
  openStream();
  pendingListens++;
  try {
    const [id] = await Promise.all([rawInvoke('event.listen', { event }), sourceReady]);
    if (typeof id !== 'number') throw `event.listen answered ${event} without a subscription id`;
    return id;
  } finally {
    pendingListens--;
  }
}

function openStream(): void {
  if (source) return;
  // An EventSource sends no headers of the page's: the address carries the capability for itself.
  const opening = new EventSource(withCapability(EVENTS_PATH));
  opening.onmessage = (message: MessageEvent<string>) => dispatch(message.data);
  sourceReady = new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, STREAM_OPEN_WAIT_MS);
    opening.onopen = () => {
      clearTimeout(timer);
      resolve();
    };
  });
  source = opening;
}

function closeStreamIfIdle(): void {
  if (!source || listeners.size > 0 || pendingListens > 0) return;
  source.close();
  source = null;
}

function dispatch(data: string): void {
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return;
  }
  if (typeof message !== 'object' || message === null) return;
  const { event, payload } = message as { event?: unknown; payload?: unknown };
  if (typeof event !== 'string') return;
  const byId = listeners.get(event);
  if (!byId) return;
  // A listener may unsubscribe while it runs; walk a copy. One failing listener does not starve the rest.
  for (const [id, callbackId] of [...byId]) {
    try {
      runCallback(callbackId, { event, id, payload });
    } catch (error) {
      console.error('event listener failed', event, error);
    }
  }
}
